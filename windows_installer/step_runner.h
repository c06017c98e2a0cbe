// One labelled step of a flow: its start line, the action, the telemetry
// record of its outcome, and its done or failed line.
#ifndef ORVANTO_WINDOWS_INSTALLER_STEP_RUNNER_H_
#define ORVANTO_WINDOWS_INSTALLER_STEP_RUNNER_H_

#include <functional>
#include <string_view>

#include "base/error.h"
#include "windows_installer/session.h"

namespace orvanto {

// Takes: the step's label and action. Gives: the action's error, unchanged.
Status RunStep(Session& session, std::string_view label, const std::function<Status()>& action);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_STEP_RUNNER_H_
