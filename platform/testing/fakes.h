// Recording fakes of the Windows services, for unit tests of the flows.
#ifndef ORVANTO_PLATFORM_TESTING_FAKES_H_
#define ORVANTO_PLATFORM_TESTING_FAKES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/registry.h"

namespace orvanto {

class FakeConsole : public Console {
 public:
  void WriteOut(std::string_view bytes) override;
  void WriteErr(std::string_view bytes) override;
  Result<size_t> ReadIn(char* buffer, size_t size) override;
  void EnableUtf8AndEscapes() override { ++console_setups; }
  int console_setups = 0;
  void SetInterruptHandler(std::function<void()> handler) override;
  void BeginClosingWait(int exit_status) override;
  StandardInput InputKind() override { return input_kind; }
  StandardInput input_kind = StandardInput::kRedirected;
  // Counts the wait, then runs `on_key_wait` (if set) as a key press or an
  // interruption arriving while it waits. Reads nothing.
  void WaitForKey() override;
  std::function<void()> on_key_wait;
  int key_waits() const;

  enum class Event { kCtrlC, kCtrlBreak, kClose };
  // Delivers `event` as Windows does, on a thread of its own, and waits for
  // that thread. Gives the exit status the process would then be ended with
  // (0xC000013A after the registered handler, if any, has run; a closing
  // wait's own status for a closing window), or none when the run goes on
  // (Ctrl+C or Ctrl+Break at the closing wait). The process is not really
  // ended, so the flow carries on.
  std::optional<uint32_t> Interrupt(Event event = Event::kCtrlC);
  bool has_interrupt_handler() const;
  // The handler's runs so far.
  int interrupt_handler_runs() const;

  // Input handed out in these pieces, one per read, as a pipe might.
  void FeedInput(std::vector<std::string> chunks);
  void FeedInput(std::string text) { FeedInput(std::vector<std::string>{std::move(text)}); }
  // After the pieces run out, reads fail with this message instead of EOF.
  void FailReadsWith(std::string message) { read_error_ = std::move(message); }

  std::string out() const;
  std::string err() const;
  // Each WriteOut call, in order.
  std::vector<std::string> writes() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
  std::string err_;
  std::vector<std::string> input_;
  size_t next_input_ = 0;
  std::string read_error_;
  std::function<void()> interrupt_handler_;
  std::optional<int> closing_status_;
  int interrupt_handler_runs_ = 0;
  int key_waits_ = 0;
};

// The 64-hex-digit stand-in digest FakeSystem's hasher gives for `data`.
std::string FakeDigest(std::string_view data);

class FakeSystem : public System {
 public:
  std::optional<std::string> GetEnv(std::string_view name) override;
  Result<std::string> HostName() override;
  Status RandomBytes(unsigned char* buffer, size_t size) override;
  int64_t HeapBytesInUse() override { return heap_bytes; }
  Status SetEnv(std::string_view name, std::string_view value) override;
  bool IsUserAnAdmin() override { return admin; }
  // Keeps every call in `shortcuts`. Fails with `shortcut_error` when set;
  // otherwise writes, when `files` is set, the text ShortcutText gives to
  // `path` there, failing as the file system does (on a folder of that name).
  Status SaveShortcut(std::string_view path, std::string_view target, std::string_view workdir) override;
  // Not SHA-256: a stand-in digest with the same shape (see FakeDigest).
  std::unique_ptr<Sha256> NewSha256() override;
  std::string TempDir() override { return temp_dir; }
  std::string temp_dir = "C:\\Users\\admin\\AppData\\Local\\Temp";
  uint32_t ProcessId() override { return process_id; }
  Result<uint32_t> SessionId() override { return session_id; }
  // Runs `on_program_data` first when set, as a slow lookup would.
  Result<std::string> ProgramDataDir() override {
    if (on_program_data) on_program_data();
    return program_data;
  }
  std::function<void()> on_program_data;
  // The shell's desktop: none unless set, so the profile's is taken.
  Result<std::string> DesktopDir() override {
    if (desktop_dir) return *desktop_dir;
    return Error("SHGetKnownFolderPath(Desktop): 找不到元素。");
  }
  std::optional<std::string> desktop_dir;
  Result<std::string> ProgramPath() override { return program_path; }
  std::string program_path = "C:\\setup\\orvanto-installer.exe";
  // Nothing while `machine_locks` holds the name; the lock given takes it
  // out again when destroyed.
  Result<std::unique_ptr<MachineLock>> TakeMachineLock(std::string_view name) override;
  uint32_t process_id = 4242;
  uint32_t session_id = 1;
  std::string program_data = "C:\\ProgramData";
  std::set<std::string, std::less<>> machine_locks;

  std::map<std::string, std::string, std::less<>> env;
  std::string host_name = "PC-01";
  bool host_name_fails = false;
  bool random_fails = false;
  int64_t heap_bytes = 123456;
  bool admin = true;
  bool set_env_fails = false;

  struct Shortcut {
    std::string path, target, workdir;
    bool operator==(const Shortcut&) const = default;
  };
  std::vector<Shortcut> shortcuts;
  std::optional<Error> shortcut_error;
  FileSystem* files = nullptr;
};

// What FakeSystem writes for a shortcut to `target` that starts in `workdir`.
std::string ShortcutText(std::string_view target, std::string_view workdir);

// Safe to call from several tasks at once, as the real one is.
class FakeProcesses : public Processes {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
  };
  Status RunWithConsoleInput(std::string_view program, const std::vector<std::string>& args) override;
  CommandResult Run(std::string_view program, const std::vector<std::string>& args) override;
  // Runs `on_start` (if set) in place of the program, then hands back a
  // child whose termination is counted. Starting fails when `start_error` is set.
  Result<std::unique_ptr<ChildProcess>> Start(std::string_view program, const std::vector<std::string>& args,
                                              std::string_view workdir) override;
  std::function<void()> on_start;
  std::optional<Error> start_error;
  std::string last_workdir;
  int terminated = 0;

  // What Run hands back for a program (by name); unknown programs are not found.
  std::map<std::string, CommandResult, std::less<>> results;
  // Programs that never end: Run gives the error the real layer gives when
  // it ends one at kRunLimit, with what `results` holds as its output.
  std::set<std::string, std::less<>> hanging;
  // Both kinds of start, in order. Read it once the tasks that start
  // programs have ended.
  std::vector<Call> calls;

 private:
  std::mutex mu_;
};

// The registry's keys in memory, each failing on demand.
class FakeRegistry : public Registry {
 public:
  Status ReplaceKey(std::string_view path, const std::vector<RegistryValue>& values) override;
  Result<std::optional<std::vector<RegistryValue>>> ReadKey(std::string_view path) override;
  Status DeleteKey(std::string_view path) override;
  // Key paths compared in any letter case, as Windows does.
  std::map<std::string, std::vector<RegistryValue>> keys;
  std::optional<Error> write_error;
  std::optional<Error> delete_error;
  // Every ReplaceKey and DeleteKey, as "replace PATH" or "delete PATH".
  std::vector<std::string> calls;
};

// The firewall's rules in memory. `drops_adds`: an add that reports success
// and keeps nothing, as a firewall that is not really there might.
class FakeFirewall : public Firewall {
 public:
  Status AddInboundAllowRule(const FirewallRule& rule) override;
  Result<std::vector<FirewallRule>> RulesOfGroup(std::string_view group) override;
  Status RemoveGroup(std::string_view group) override;
  std::vector<FirewallRule> rules;
  std::optional<Error> add_error;
  std::optional<Error> read_error;
  std::optional<Error> remove_error;
  bool drops_adds = false;
  // Every call, as "add NAME", "read GROUP" or "remove GROUP".
  std::vector<std::string> calls;
};

class FakeServices : public Services {
 public:
  Result<std::optional<ServiceState>> Query(std::string_view name) override;
  Status Start(std::string_view name) override;
  Status Delete(std::string_view name) override;
  std::map<std::string, ServiceState, std::less<>> services;
  std::optional<Error> query_error;
  std::optional<Error> start_error;
  std::optional<Error> delete_error;
  // Every Start and Delete, as "start NAME" or "delete NAME".
  std::vector<std::string> calls;
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_TESTING_FAKES_H_
