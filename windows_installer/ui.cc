/*
 * Forwards the installer's console messages to one shared UI object that ui() builds and hands out
 * by reference. uiDuration is the exception: it formats through DurationText and prints nothing.
 */
#include "windows_installer/ui.h"

#include "windows_installer/telemetry.h"

namespace orvanto {

const UI& ui() {
  // A function-local static is built on the first call, so no wrapper can reach the kit before it
  // exists.
  static const UI instance = NewUI(AppendLogList, false, DefaultColors());
  return instance;
}

void uiBanner(std::string_view title, std::string_view subtitle) { ui().Banner(title, subtitle); }
void uiSection(std::string_view title) { ui().Section(title); }
void uiNotice(std::string_view text) { ui().Notice(text); }
void uiSuccess(std::string_view text) { ui().Success(text); }
void uiInfo(std::string_view label, std::string_view value) { ui().Info(label, value); }
void uiStepStart(int index, int total, std::string_view label) { ui().StepStart(index, total, label); }
void uiStepDone(std::string_view label, std::chrono::nanoseconds elapsed) {
  ui().StepDone(label, elapsed);
}
void uiStepFailed(std::string_view label, const Error& error) { ui().StepFailed(label, error); }
std::string uiDuration(std::chrono::nanoseconds duration) { return DurationText(duration); }

}  // namespace orvanto
