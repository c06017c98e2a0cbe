#include "windows_installer/announcement.h"

#include "common/api.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/ui.h"
#include "windows_installer/utils.h"

namespace orvanto {

Result<AnnouncementResponse> getAnnouncement(const InstallerSettings& settings) {
  return GetAnnouncement(*ProcessHost().http, JoinAPIURL(settings.apiBase, kAnnouncementPath));
}

void showAnnouncement(const InstallerSettings& settings) {
  Result<AnnouncementResponse> announcement = getAnnouncement(settings);
  if (!announcement) {
    AppendLog("%s%s[WARNING] Get Announcement Error : %v%s\n", bright::kYellow, bright::kBold,
              announcement.error(), bright::kReset);
    return;
  }
  if (announcement->Code == 200) {
    printAnnouncement(announcement->Data);
    return;
  }
  AppendLog("%s%s[WARNING] Get Announcement Error : %s%s\n", bright::kYellow, bright::kBold,
            announcement->Message, bright::kReset);
}

void printAnnouncement(const AnnouncementData& data) {
  if (data.Content.empty()) return;
  const auto y = bright::kYellow, b = bright::kBold, r = bright::kReset;
  AppendLog("\n%s%s╭────────────────────────────────────────────────────────────────╮%s\n", y, b, r);
  AppendLog("%s%s│                      平 台 公 告                               │%s\n", y, b, r);
  AppendLog("%s%s╰────────────────────────────────────────────────────────────────╯%s\n", y, b, r);
  AppendLog("\n%s%s%s%s\n", bright::kCyan, b, data.Content, r);
  AppendLog("\n%s──────────────────────────────────────────────────────────────────%s\n", bright::kCyan, r);
  AppendLog("\n%s按任意键继续...%s\n", bright::kGreen, r);
  pause();
}

}  // namespace orvanto
