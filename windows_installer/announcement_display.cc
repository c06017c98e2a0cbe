#include "windows_installer/announcement_display.h"

#include "common/api.h"
#include "common/palette.h"

namespace orvanto {
namespace {

void Warn(Terminal& terminal, const FormatArg& reason) {
  terminal.Print("%s%s[WARNING] Get Announcement Error : %v%s\n", palette::kBrightYellow, palette::kBold, reason,
                 palette::kReset);
}

}  // namespace

void ShowAnnouncement(Session& session) {
  Result<AnnouncementResponse> announcement =
      GetAnnouncement(*session.host.http, JoinApiUrl(session.settings.api_base, kAnnouncementPath));
  if (!announcement) return Warn(session.terminal, announcement.error());
  if (announcement->code == 200) return PrintAnnouncement(session.terminal, announcement->data);
  Warn(session.terminal, announcement->message);
}

void PrintAnnouncement(Terminal& terminal, const AnnouncementData& data) {
  if (data.content.empty()) return;
  // The frame is the announcement's own, wider than the kit's banner and in
  // the warning colour, so the kit does not draw it.
  const auto y = palette::kBrightYellow, b = palette::kBold, r = palette::kReset;
  terminal.Print("\n%s%s╭────────────────────────────────────────────────────────────────╮%s\n", y, b, r);
  terminal.Print("%s%s│                      平 台 公 告                               │%s\n", y, b, r);
  terminal.Print("%s%s╰────────────────────────────────────────────────────────────────╯%s\n", y, b, r);
  terminal.Print("\n%s%s%s%s\n", palette::kBrightCyan, b, data.content, r);
  terminal.Print("\n%s──────────────────────────────────────────────────────────────────%s\n", palette::kBrightCyan, r);
  terminal.PauseWith(Format("\n%s按任意键继续...%s\n", palette::kBrightGreen, r));
}

}  // namespace orvanto
