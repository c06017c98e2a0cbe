// The publisher's announcement, shown before the usage terms.
#ifndef ORVANTO_WINDOWS_INSTALLER_ANNOUNCEMENT_DISPLAY_H_
#define ORVANTO_WINDOWS_INSTALLER_ANNOUNCEMENT_DISPLAY_H_

#include "common/announcement.h"
#include "windows_installer/session.h"
#include "windows_installer/terminal.h"

namespace orvanto {

// Takes: the service's address from the settings. Fetches and shows the
// announcement, or one warning line. Never stops the installation.
void ShowAnnouncement(Session& session);

// The framed announcement and a wait for a key; nothing for empty content.
void PrintAnnouncement(Terminal& terminal, const AnnouncementData& data);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_ANNOUNCEMENT_DISPLAY_H_
