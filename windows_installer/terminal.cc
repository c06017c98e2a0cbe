#include "windows_installer/terminal.h"

#include <chrono>
#include <cstring>

#include "base/local_time.h"
#include "base/strings.h"

namespace orvanto {
namespace {

constexpr int kProgressCells = 50;

}  // namespace

// Serves buffered bytes first and calls the console only when they run out, so a line split over
// several reads is joined and whatever follows its newline waits for the next call.
Result<std::string> InputReader::ReadThroughNewline(Console& console) {
  std::string line;
  for (;;) {
    if (start_ < end_) {
      const char* begin = buffer_ + start_;
      const void* newline = std::memchr(begin, '\n', end_ - start_);
      const size_t take = newline ? static_cast<const char*>(newline) - begin + 1 : end_ - start_;
      line.append(begin, take);
      start_ += take;
      if (newline) return line;
    }
    Result<size_t> read = console.ReadIn(buffer_, kBufferSize);
    // Emptied before the result is checked, so after a failed read the next call asks the console
    // again instead of serving old bytes.
    start_ = end_ = 0;
    if (!read) {
      if (line.empty()) return read.error();
      return line;
    }
    if (*read == 0) {
      if (line.empty()) return Error("EOF");
      return line;
    }
    end_ = *read;
  }
}

Terminal::Terminal(Console& console, Processes& processes, bool debug, bool unattended)
    : console_(console),
      processes_(processes),
      debug_(debug),
      unattended_(unattended),
      kit_([this](std::string_view format, std::initializer_list<FormatArg> args) { PrintList(format, args); },
           false, DefaultColors()) {}

void Terminal::AddListener(TerminalListener* listener) {
  // A run without telemetry hands over its recorder all the same: none.
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> lock(listener_mu_);
  listeners_.push_back(listener);
}

// Callbacks run under this same lock, so once this returns no print is still using the listener
// and its owner may destroy it. A callback must not print, add or remove listeners, because the
// mutex is not recursive.
void Terminal::RemoveListener(TerminalListener* listener) {
  std::lock_guard<std::mutex> lock(listener_mu_);
  std::erase(listeners_, listener);
}

void Terminal::PrintList(std::string_view format, std::initializer_list<FormatArg> args) {
  const std::string text = FormatList(format, args);
  // One lock over the write and the listener keeps the log in screen order
  // when probes print from their own tasks.
  std::lock_guard<std::mutex> lock(listener_mu_);
  console_.WriteOut(text);
  std::optional<std::string> public_text;
  for (TerminalListener* listener : listeners_) {
    if (!listener->IsPublic() || kept_from_public_.empty()) {
      listener->OnPrinted(text);
      continue;
    }
    if (!public_text) public_text = PublicTextLocked(text);
    listener->OnPrinted(*public_text);
  }
}

void Terminal::KeepFromPublic(std::string text, std::string public_form) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(listener_mu_);
  kept_from_public_.emplace_back(std::move(text), std::move(public_form));
}

std::string Terminal::PublicText(std::string_view text) {
  std::lock_guard<std::mutex> lock(listener_mu_);
  return PublicTextLocked(text);
}

// The caller must hold listener_mu_. PrintList already does, so going through PublicText there
// would lock it twice.
std::string Terminal::PublicTextLocked(std::string_view text) const {
  std::string out(text);
  // Replacements run in the order they were registered, each on the result of the one before.
  for (const auto& [kept, public_form] : kept_from_public_) out = ReplaceAll(out, kept, public_form);
  return out;
}

void Terminal::PrintColored(std::string_view color, std::string_view text) {
  Print("%s%s%s\n", color, text, palette::kReset);
}

void Terminal::DebugList(std::string_view format, std::initializer_list<FormatArg> args) {
  if (!debug_) return;
  const std::string stamp = LocalTimestampText(std::chrono::system_clock::now());
  // The message is formatted first and passed as an argument, so a percent sign in it is not read
  // as a directive. A single Print keeps the line whole when several tasks print.
  Print("\n%s[DEBUG] %s - %s%s\n", palette::kBrightWhite, stamp, FormatList(format, args), palette::kReset);
}

void Terminal::Prepare() {
  // Once a run: the entry point prepares the console before any flow does.
  if (prepared_.exchange(true)) return;
  // Word by word, so that cmd gets the command unquoted: a quoted string
  // after /C with spaces in it is first looked for as a program of that
  // whole name, in the current directory and on PATH, before cmd runs it as
  // a command (about 10 ms before the first line under Wine).
  (void)processes_.Run("cmd", {"/C", "mode", "con:", "cols=120", "lines=30"});
  console_.EnableUtf8AndEscapes();
}

Result<std::string> Terminal::ReadLine(std::string_view prompt, std::string_view unattended_answer) {
  if (unattended_) {
    // The console and the log show what was decided, as if it were typed.
    Print("%s%s\n", prompt, unattended_answer);
    return std::string(unattended_answer);
  }
  if (!prompt.empty()) Print("%s", prompt);
  Result<std::string> line = input_.ReadThroughNewline(console_);
  {
    // Locked only after the read, so other tasks can print while the question waits. Listeners are
    // told even when the read failed.
    std::lock_guard<std::mutex> lock(listener_mu_);
    for (TerminalListener* listener : listeners_) listener->OnAnswered();
  }
  if (!line) return line;
  std::string& text = line.value();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return line;
}

Result<bool> Terminal::Confirm(std::string_view question) {
  Result<std::string> answer =
      ReadLine(Format("%s%s (y/n): %s", palette::kBrightYellow, question, palette::kReset));
  if (!answer) return answer.error();
  const std::string& a = answer.value();
  return a == "y" || a == "yes" || a == "Y" || a == "YES";
}

// `choices` must hold at least one entry, each trimmed and in lower case, since the answer is
// normalised before the comparison: " Q " matches "q". Unattended, a first choice in upper case
// would never match, and without `otherwise` the loop would not end.
Result<std::string> Terminal::Choose(std::string_view lead, std::string_view prompt,
                                     std::initializer_list<std::string_view> choices,
                                     std::optional<std::string_view> otherwise) {
  for (;;) {
    if (!lead.empty()) Print("%s", lead);
    Result<std::string> answer = ReadLine(prompt, *choices.begin());
    if (!answer) {
      if (otherwise) return std::string(*otherwise);
      return answer;
    }
    std::string choice = AsciiLower(TrimSpace(*answer));
    for (std::string_view allowed : choices)
      if (choice == allowed) return choice;
    if (otherwise) return std::string(*otherwise);
    PrintColored(palette::kBrightRed, "无效的选项，请重试");
  }
}

void Terminal::PauseWith(std::string_view line) {
  if (unattended_) return;
  Print("%s", line);
  // From standard input itself, as the command interpreter's pause read it:
  // what an answer read ahead stays for the next question.
  console_.WaitForKey();
}

void Terminal::WaitToExit(int exit_status) {
  // Before the line, so a Ctrl+C that answers it finds the wait begun.
  console_.BeginClosingWait(exit_status);
  PauseWith("\n按任意键退出...\n");
}

void Terminal::DrawProgress(int percent, double downloaded_mb, double total_mb, double speed_mb) {
  // Rounds down to whole cells: 49 percent gives 49 * 50 / 100 = 24 filled and 26 empty.
  const int filled = percent * kProgressCells / 100;
  std::string bar;
  for (int i = 0; i < kProgressCells; ++i) bar += i < filled ? "█" : "░";
  Print("\r%s下载进度: [%s] %d%%  (%.1fMB/%.1fMB)  %.1fMB/s%s", palette::kBrightYellow, bar, percent,
        downloaded_mb, total_mb, speed_mb, palette::kReset);
}

}  // namespace orvanto
