#include "windows_installer/run_log.h"

#include <algorithm>
#include <ctime>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "base/strings.h"

namespace orvanto {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNamePrefix = "orvanto-installer-";
constexpr std::string_view kNameSuffix = ".log";
// "YYYYMMDD-HHMMSS"
constexpr size_t kStampLength = 15;
constexpr unsigned char kEscape = 0x1B;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct LogName {
  std::string_view stamp;
  uint32_t process_id = 0;
};

// Exactly what RunLogFileName makes: the process id in decimal without
// leading zeros, within 32 bits.
std::optional<LogName> ParseLogName(std::string_view name) {
  if (!StartsWith(name, kNamePrefix) || name.size() < kNamePrefix.size() + kStampLength + 2 + kNameSuffix.size() ||
      name.substr(name.size() - kNameSuffix.size()) != kNameSuffix)
    return std::nullopt;
  const std::string_view stamp = name.substr(kNamePrefix.size(), kStampLength);
  for (size_t i = 0; i < stamp.size(); ++i)
    if (i == 8 ? stamp[i] != '-' : !IsDigit(stamp[i])) return std::nullopt;
  if (name[kNamePrefix.size() + kStampLength] != '-') return std::nullopt;
  const size_t id_start = kNamePrefix.size() + kStampLength + 1;
  const std::string_view id = name.substr(id_start, name.size() - kNameSuffix.size() - id_start);
  if (id.size() > 10 || (id.size() > 1 && id[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : id) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return LogName{stamp, static_cast<uint32_t>(value)};
}

}  // namespace

std::string RunLogFileName(const LocalTime& started, uint32_t process_id) {
  return Format("%s%04d%02d%02d-%02d%02d%02d-%d%s", kNamePrefix, started.year, started.month, started.day,
                started.hour, started.minute, started.second, process_id, kNameSuffix);
}

std::vector<std::string> RunLogsToDelete(const std::vector<WrittenLog>& logs, std::string_view current) {
  std::vector<const WrittenLog*> ours;
  for (const WrittenLog& log : logs)
    if (log.name != current && ParseLogName(log.name)) ours.push_back(&log);
  std::sort(ours.begin(), ours.end(), [](const WrittenLog* a, const WrittenLog* b) {
    return std::tie(a->written, a->name) > std::tie(b->written, b->name);
  });
  std::vector<std::string> doomed;
  // This run's log takes one of the places.
  for (size_t i = kRunLogsKept - 1; i < ours.size(); ++i) doomed.push_back(ours[i]->name);
  return doomed;
}

RunLog::RunLog(LogSink& sink, Clock clock) : sink_(sink), clock_(std::move(clock)) { Write(kByteOrderMark); }

void RunLog::OnPrinted(std::string_view text) {
  now_.reset();
  for (char c : text) {
    if (failure_) return;
    Take(static_cast<unsigned char>(c));
  }
}

void RunLog::EndLine() {
  if (!failure_ && !line_.empty()) FinishLine();
}

// Escape sequences of every kind end at their final byte. One that breaks
// off (a lone ESC, a control or non-ASCII byte inside) is dropped up to
// there and the byte is read as text again, so no line end is ever lost
// inside a broken sequence and no ESC byte ever reaches the file.
void RunLog::Take(unsigned char c) {
  switch (escape_) {
    case Escape::kNone:
      break;
    case Escape::kStart:
      if (c == kEscape) return;
      escape_ = Escape::kNone;
      if (c == '[') {
        escape_ = Escape::kControl;
        return;
      }
      // Operating system commands and the other strings, ended by BEL or ST.
      if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        escape_ = Escape::kString;
        return;
      }
      if (c >= 0x20 && c <= 0x2F) {
        escape_ = Escape::kIntermediate;
        return;
      }
      if (c >= 0x30 && c <= 0x7E) return;
      break;
    case Escape::kControl:
      if (c >= 0x20 && c <= 0x3F) return;
      escape_ = Escape::kNone;
      if (c >= 0x40 && c <= 0x7E) return;
      break;
    case Escape::kIntermediate:
      if (c >= 0x20 && c <= 0x2F) return;
      escape_ = Escape::kNone;
      if (c >= 0x30 && c <= 0x7E) return;
      break;
    case Escape::kString:
      if (c == 0x07) {
        escape_ = Escape::kNone;
        return;
      }
      // ESC begins the string terminator (ESC \) or whatever comes instead.
      if (c != kEscape && c != '\r' && c != '\n') return;
      escape_ = Escape::kNone;
      break;
  }
  switch (c) {
    case kEscape:
      escape_ = Escape::kStart;
      return;
    case '\r':
      pending_return_ = true;
      return;
    case '\n':
      FinishLine();
      return;
    default:
      Keep(c);
  }
}

void RunLog::Keep(unsigned char c) {
  if (pending_return_) {
    pending_return_ = false;
    line_.clear();
  }
  if (line_.empty()) {
    if (!now_) now_ = clock_();
    line_time_ = *now_;
  }
  line_ += static_cast<char>(c);
}

void RunLog::FinishLine() {
  pending_return_ = false;
  std::string out;
  if (!line_.empty())
    out = Format("%02d:%02d:%02d.%03d %s", line_time_.hour, line_time_.minute, line_time_.second,
                 line_time_.millisecond, line_);
  out += "\r\n";
  line_.clear();
  Write(out);
}

void RunLog::Write(std::string_view bytes) {
  if (!failure_) failure_ = sink_.Write(bytes);
}

}  // namespace orvanto
