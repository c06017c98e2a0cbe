// The publisher's announcement, shown before the usage terms.
#ifndef ORVANTO_WINDOWS_INSTALLER_ANNOUNCEMENT_H_
#define ORVANTO_WINDOWS_INSTALLER_ANNOUNCEMENT_H_

#include "base/error.h"
#include "common/announcement.h"
#include "windows_installer/settings.h"

namespace orvanto {

Result<AnnouncementResponse> getAnnouncement(const InstallerSettings& settings);

// Fetches and shows the announcement, or one warning line. Never stops the
// installation.
void showAnnouncement(const InstallerSettings& settings);

// The framed announcement and a wait for a key; nothing for empty content.
void printAnnouncement(const AnnouncementData& data);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_ANNOUNCEMENT_H_
