/*
 * Times an action and reports its outcome to telemetry first and the terminal second.
 */
#include "windows_installer/step_runner.h"

#include <chrono>

namespace orvanto {

Status RunStep(Session& session, std::string_view label, const std::function<Status()>& action) {
  const UI& kit = session.terminal.Kit();
  const auto started = std::chrono::steady_clock::now();
  kit.StepStart(0, 0, label);
  Status failed = action();
  session.RecordStep(label, failed, std::chrono::steady_clock::now() - started);
  // The done line reads the clock again, so its time also covers the recording above.
  if (failed)
    kit.StepFailed(label, *failed);
  else
    kit.StepDone(label, std::chrono::steady_clock::now() - started);
  return failed;
}

}  // namespace orvanto
