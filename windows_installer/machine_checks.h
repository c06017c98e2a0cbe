// Checks of the machine before anything is written: no server of the bundle
// may be running and none of its ports may be in use. Each check passes when
// its Windows tool cannot run.
#ifndef ORVANTO_WINDOWS_INSTALLER_MACHINE_CHECKS_H_
#define ORVANTO_WINDOWS_INSTALLER_MACHINE_CHECKS_H_

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread.h"
#include "platform/process.h"
#include "windows_installer/session.h"

namespace orvanto {

// One program's run, started on a task of its own ahead of the step that
// reads its result, so that it runs while the flow prints and asks other
// things. Its result is taken once; going out of scope waits for a run still
// going (for at most the run's limit).
class RunAhead {
 public:
  // Starts the run; `start_thread` starts its task (a test's may refuse).
  RunAhead(Processes& processes, std::string program, std::vector<std::string> args,
           const ThreadStarter& start_thread);
  RunAhead(const RunAhead&) = delete;
  RunAhead& operator=(const RunAhead&) = delete;
  ~RunAhead();

  // Gives: the run's result, once it has ended. A run whose task could not
  // be started runs here and now, as it would have without running ahead.
  CommandResult Take();

 private:
  Processes& processes_;
  const std::string program_;
  const std::vector<std::string> args_;
  CommandResult result_;  // written by the task only, read after joining it
  std::thread task_;
};

// The two checks' programs, both started at once by the first call of Start
// (or of either Take), and their results, each taken by its own check: the
// checks keep their order, and the two programs cost the slower of them
// rather than their sum.
class CheckPrograms {
 public:
  explicit CheckPrograms(Processes& processes);
  CheckPrograms(Processes& processes, ThreadStarter start_thread);

  // Starts both programs; later calls do nothing.
  void Start();
  // Gives: tasklist's result; netstat's. Each starts both first if nothing did.
  CommandResult TakeProcessList();
  CommandResult TakePortList();

 private:
  Processes& processes_;
  const ThreadStarter start_thread_;
  std::optional<RunAhead> tasklist_;
  std::optional<RunAhead> netstat_;
};

// Gives: an error when tasklist names the ID or the relay server. Runs
// tasklist, or takes its result from `programs`.
Status CheckRunningProcesses(Session& session);
Status CheckRunningProcesses(Session& session, CheckPrograms& programs);

// Gives: an error naming the first of the bundle's ports that netstat lists.
// Runs netstat, or takes its result from `programs`.
Status CheckPorts(Session& session);
Status CheckPorts(Session& session, CheckPrograms& programs);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_MACHINE_CHECKS_H_
