#include "platform/testing/fakes.h"

#include "base/format.h"
#include "base/strings.h"

#include <algorithm>
#include <thread>


namespace orvanto {

void FakeConsole::WriteOut(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  writes_.emplace_back(bytes);
}

void FakeConsole::WriteErr(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  err_ += bytes;
}

Result<size_t> FakeConsole::ReadIn(char* buffer, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  if (next_input_ >= input_.size()) {
    if (!read_error_.empty()) return Error(read_error_);
    return size_t{0};
  }
  std::string& chunk = input_[next_input_];
  const size_t n = std::min(size, chunk.size());
  chunk.copy(buffer, n);
  chunk.erase(0, n);
  if (chunk.empty()) ++next_input_;
  return n;
}

void FakeConsole::FeedInput(std::vector<std::string> chunks) {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::string& chunk : chunks)
    if (!chunk.empty()) input_.push_back(std::move(chunk));
}

std::string FakeConsole::out() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string all;
  for (const std::string& w : writes_) all += w;
  return all;
}

std::string FakeConsole::err() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

std::vector<std::string> FakeConsole::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

void FakeConsole::SetInterruptHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  interrupt_handler_ = std::move(handler);
}

void FakeConsole::WaitForKey() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++key_waits_;
  }
  if (on_key_wait) on_key_wait();
}

int FakeConsole::key_waits() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_waits_;
}

void FakeConsole::BeginClosingWait(int exit_status) {
  std::lock_guard<std::mutex> lock(mu_);
  closing_status_ = exit_status;
}

std::optional<uint32_t> FakeConsole::Interrupt(Event event) {
  static constexpr uint32_t kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT
  std::optional<uint32_t> ended_with;
  // On a thread of its own, as the system starts one for each event, while
  // the flow's thread stays where it is.
  std::thread delivery([this, event, &ended_with] {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closing_status_) {
        if (event == Event::kClose) ended_with = static_cast<uint32_t>(*closing_status_);
        return;
      }
      handler = interrupt_handler_;
      if (handler) ++interrupt_handler_runs_;
    }
    // Outside the lock: the handler is expected to write to this console.
    if (handler) handler();
    ended_with = kControlCExit;
  });
  delivery.join();
  return ended_with;
}

bool FakeConsole::has_interrupt_handler() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<bool>(interrupt_handler_);
}

int FakeConsole::interrupt_handler_runs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return interrupt_handler_runs_;
}

std::optional<std::string> FakeSystem::GetEnv(std::string_view name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

Result<std::string> FakeSystem::HostName() {
  if (host_name_fails) return Error("host name unavailable");
  return host_name;
}

Status FakeSystem::RandomBytes(unsigned char* buffer, size_t size) {
  if (random_fails) return Error("random source unavailable");
  for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<unsigned char>(0xA0 + i);
  return std::nullopt;
}

std::string FakeDigest(std::string_view data) {
  // FNV-1a, repeated to the length of a real digest.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  std::string hex;
  for (int round = 0; round < 4; ++round) hex += Format("%016x", h);
  return hex;
}

namespace {

class FakeSha256 : public Sha256 {
 public:
  void Update(const char* data, size_t size) override { data_.append(data, size); }
  std::string HexDigest() override { return FakeDigest(data_); }

 private:
  std::string data_;
};

}  // namespace

std::unique_ptr<Sha256> FakeSystem::NewSha256() { return std::make_unique<FakeSha256>(); }

Status FakeSystem::SetEnv(std::string_view name, std::string_view value) {
  if (set_env_fails) return Error("setenv: 参数错误。");
  env[std::string(name)] = std::string(value);
  return std::nullopt;
}

std::string ShortcutText(std::string_view target, std::string_view workdir) {
  return "shortcut to " + std::string(target) + " in " + std::string(workdir);
}

Status FakeSystem::SaveShortcut(std::string_view path, std::string_view target, std::string_view workdir) {
  shortcuts.push_back({std::string(path), std::string(target), std::string(workdir)});
  if (shortcut_error) return *shortcut_error;
  if (files == nullptr) return std::nullopt;
  // A folder of that name, or no folder to hold it, fails as saving would.
  Result<std::unique_ptr<FileWriter>> file = files->CreateFileWriter(path, 0644);
  if (!file) return file.error();
  const std::string text = ShortcutText(target, workdir);
  if (Status failed = (*file)->Write(text.data(), text.size())) return failed;
  return (*file)->Close();
}

CommandResult FakeProcesses::Run(std::string_view program, const std::vector<std::string>& args) {
  const std::lock_guard<std::mutex> lock(mu_);
  calls.push_back({std::string(program), args});
  auto it = results.find(program);
  if (hanging.count(program) != 0)
    return {it == results.end() ? "" : it->second.output, RunLimitError(program, kRunLimit)};
  if (it == results.end())
    return {"", Error("exec: \"" + std::string(program) + "\": executable file not found in %PATH%")};
  return it->second;
}

namespace {

class FakeChild : public ChildProcess {
 public:
  explicit FakeChild(int& terminated) : terminated_(terminated) {}
  void TerminateAndWait() override { ++terminated_; }

 private:
  int& terminated_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> FakeProcesses::Start(std::string_view program,
                                                           const std::vector<std::string>& args,
                                                           std::string_view workdir) {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    calls.push_back({std::string(program), args});
  }
  last_workdir = std::string(workdir);
  if (start_error) return *start_error;
  if (on_start) on_start();
  return std::unique_ptr<ChildProcess>(std::make_unique<FakeChild>(terminated));
}

Status FakeProcesses::RunWithConsoleInput(std::string_view program,
                                          const std::vector<std::string>& args) {
  const std::lock_guard<std::mutex> lock(mu_);
  calls.push_back({std::string(program), args});
  return std::nullopt;
}

Result<std::unique_ptr<MachineLock>> FakeSystem::TakeMachineLock(std::string_view name) {
  class Lock : public MachineLock {
   public:
    Lock(std::set<std::string, std::less<>>& locks, std::string name) : locks_(locks), name_(std::move(name)) {}
    ~Lock() override { locks_.erase(name_); }

   private:
    std::set<std::string, std::less<>>& locks_;
    const std::string name_;
  };
  if (!machine_locks.insert(std::string(name)).second) return std::unique_ptr<MachineLock>();
  return std::unique_ptr<MachineLock>(std::make_unique<Lock>(machine_locks, std::string(name)));
}

Status FakeRegistry::ReplaceKey(std::string_view path, const std::vector<RegistryValue>& values) {
  calls.push_back("replace " + std::string(path));
  if (write_error) return *write_error;
  keys[AsciiLower(path)] = values;
  return std::nullopt;
}

Result<std::optional<std::vector<RegistryValue>>> FakeRegistry::ReadKey(std::string_view path) {
  const auto found = keys.find(AsciiLower(path));
  if (found == keys.end()) return std::optional<std::vector<RegistryValue>>();
  return std::optional<std::vector<RegistryValue>>(found->second);
}

Status FakeRegistry::DeleteKey(std::string_view path) {
  calls.push_back("delete " + std::string(path));
  if (delete_error) return *delete_error;
  // The key with everything below it.
  const std::string lower = AsciiLower(path);
  for (auto it = keys.begin(); it != keys.end();)
    it = it->first == lower || StartsWith(it->first, lower + "\\") ? keys.erase(it) : std::next(it);
  return std::nullopt;
}

Status FakeFirewall::AddInboundAllowRule(const FirewallRule& rule) {
  calls.push_back("add " + rule.name);
  if (add_error) return *add_error;
  if (!drops_adds) rules.push_back(rule);
  return std::nullopt;
}

Result<std::vector<FirewallRule>> FakeFirewall::RulesOfGroup(std::string_view group) {
  calls.push_back("read " + std::string(group));
  if (read_error) return *read_error;
  std::vector<FirewallRule> found;
  for (const FirewallRule& rule : rules)
    if (AsciiLower(rule.group) == AsciiLower(group)) found.push_back(rule);
  return found;
}

Status FakeFirewall::RemoveGroup(std::string_view group) {
  calls.push_back("remove " + std::string(group));
  if (remove_error) return *remove_error;
  std::erase_if(rules, [&](const FirewallRule& rule) { return AsciiLower(rule.group) == AsciiLower(group); });
  return std::nullopt;
}

Result<std::optional<ServiceState>> FakeServices::Query(std::string_view name) {
  if (query_error) return *query_error;
  const auto found = services.find(name);
  if (found == services.end()) return std::optional<ServiceState>();
  return std::optional<ServiceState>(found->second);
}

Status FakeServices::Start(std::string_view name) {
  calls.push_back("start " + std::string(name));
  if (start_error) return *start_error;
  const auto found = services.find(name);
  if (found == services.end()) return Error(Format("OpenServiceW %s: 指定的服务未安装。", name));
  found->second.running = true;
  return std::nullopt;
}

Status FakeServices::Delete(std::string_view name) {
  calls.push_back("delete " + std::string(name));
  if (delete_error) return *delete_error;
  const auto found = services.find(name);
  if (found != services.end()) services.erase(found);
  return std::nullopt;
}

}  // namespace orvanto
