/*
 * Reads answers from the console and keeps the process-wide host they come from. readLine prints
 * its prompt through AppendLog, takes a line from the shared InputReader and strips its line
 * breaks; confirmAction builds on it. The reader and the host are plain globals without locking.
 */
#include "windows_installer/utils.h"

#include <cstring>
#include <memory>

#include "windows_installer/telemetry.h"

namespace orvanto {
namespace {

Host g_host;
std::unique_ptr<InputReader> g_input = std::make_unique<InputReader>();

}  // namespace

Host& ProcessHost() { return g_host; }
void SetProcessHost(const Host& host) { g_host = host; }

Result<std::string> InputReader::ReadThroughNewline(Console& console) {
  std::string line;
  for (;;) {
    if (start_ < end_) {
      const char* begin = buffer_ + start_;
      const void* newline = std::memchr(begin, '\n', end_ - start_);
      // The line feed is taken too: with "ab\ncd" buffered, take is 3 and "cd" waits for the next
      // call.
      const size_t take = newline ? static_cast<const char*>(newline) - begin + 1 : end_ - start_;
      line.append(begin, take);
      start_ += take;
      if (newline) return line;
    }
    Result<size_t> read = console.ReadIn(buffer_, kBufferSize);
    // Emptied before the result is checked, so a failed read leaves no stale bytes for the next
    // call.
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

Result<std::string> readLine(std::string_view prompt) {
  if (!prompt.empty()) AppendLog("%s", prompt);
  Result<std::string> line = g_input->ReadThroughNewline(*ProcessHost().console);
  if (!line) return Result<std::string>(line.error());
  std::string& text = line.value();
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return line;
}

Result<bool> confirmAction(std::string_view question) {
  Result<std::string> answer =
      readLine(Format("%s%s (y/n): %s", "\033[93m", question, "\033[0m"));
  if (!answer) return answer.error();
  const std::string& a = answer.value();
  // Compared without trimming, so "y " is a no.
  return a == "y" || a == "yes" || a == "Y" || a == "YES";
}

void pause() { (void)ProcessHost().processes->RunWithConsoleInput("cmd", {"/C", "pause"}); }

void ResetInputReaderForTesting() { g_input = std::make_unique<InputReader>(); }

}  // namespace orvanto
