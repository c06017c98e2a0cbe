#include "platform/http-win32.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "base/format.h"
#include "base/strings.h"
#include "platform/crawl_watch.h"
#include "platform/gunzip_body.h"
#include "platform/win32_text.h"

namespace orvanto {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kMaxRedirects = 10;
constexpr DWORD kChunk = 1024 * 1024;
constexpr milliseconds kTimerSlack{250};
constexpr int kTimerSpare = 1000;  // ms
// Pseudo error codes for failures that WinHTTP itself does not report.
constexpr DWORD kTruncatedBody = 0xFFFF0001;
constexpr DWORD kBodyCrawling = 0xFFFF0002;

// Owns a WinHTTP handle and closes it once.
class ScopedInternet {
 public:
  explicit ScopedInternet(HINTERNET handle = nullptr) : handle_(handle) {}
  ~ScopedInternet() { Close(); }
  ScopedInternet(const ScopedInternet&) = delete;
  ScopedInternet& operator=(const ScopedInternet&) = delete;
  HINTERNET get() const { return handle_; }
  void Close() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HINTERNET handle_;
};

// What WinHTTP's callback hands to the thread that waits on a request. The
// callback's share lives until WinHTTP says the handle is closing, so a
// read buffer or request body stays valid even when the waiting thread has
// given up on the deadline and gone.
//
// Windows' own lock and condition variable rather than std::mutex and
// std::condition_variable: the latter (MinGW's posix threads) wait on
// kernel objects, which under Wine means a round trip to the Wine server
// on every wait and wake, and a body read as it arrives waits once per
// piece, 8 KiB at a time under Wine on a fast link.
struct Channel {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
  bool busy = false;
  DWORD error = 0;
  DWORD bytes = 0;
  int redirects = 0;
  DWORD secure_flags = 0;
  std::string send_body;
  std::vector<char> buffer;
};

class ChannelLock {
 public:
  explicit ChannelLock(Channel& channel) : lock_(&channel.lock) { AcquireSRWLockExclusive(lock_); }
  ~ChannelLock() { ReleaseSRWLockExclusive(lock_); }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

 private:
  SRWLOCK* lock_;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;  // the session and connection handles carry none
  auto* share = reinterpret_cast<std::shared_ptr<Channel>*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete share;  // no callback for this handle follows
    return;
  }
  Channel& channel = **share;
  ChannelLock lock(channel);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
      ++channel.redirects;
      return;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) channel.secure_flags |= *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      channel.bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      channel.bytes = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      channel.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (channel.error == 0) channel.error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default:
      return;
  }
  channel.busy = false;
  WakeAllConditionVariable(&channel.cv);
}

std::string CertificateReason(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "服务器证书与主机名不符";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "服务器证书已过期或尚未生效";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "服务器证书不受信任";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) return "TLS 握手失败";
  return "服务器证书未通过验证";
}

// A short text for the failures that users meet; the number tells the rest.
std::string Reason(DWORD code, int redirects, DWORD secure_flags) {
  std::string text;
  switch (code) {
    case kTruncatedBody:
      return "响应正文意外结束";
    // Wine passes some socket errors through unchanged.
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      text = "请求超时";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      text = "无法连接到服务器";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "无法解析服务器地址";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      text = "连接被重置或中断";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "服务器响应无效";
      break;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      text = redirects >= static_cast<int>(kMaxRedirects) ? "重定向次数过多" : "重定向失败";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      text = CertificateReason(secure_flags);
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // Wine reports a refused certificate this way too.
      text = "安全连接失败: 证书未通过验证或 TLS 握手出错";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      text = "不支持的协议";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      text = "地址无效";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      text = "请求已取消";
      break;
    default:
      text = "网络请求失败";
  }
  return text + " (WinHTTP " + std::to_string(code) + ")";
}

// "GET" -> "Get", the form in which failures name the method.
std::string MethodLabel(const std::string& method) {
  std::string label = AsciiLower(method);
  if (!label.empty()) label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
  bool secure = false;
};

// The parts that WinHTTP needs, or the reason the address is unusable.
Result<Target> ParseUrl(const std::string& url) {
  if (url.empty()) return Error("地址为空");
  // The fragment never goes to the server.
  const std::wstring wide = Widen(url.substr(0, url.find('#')));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
      parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return Error(Reason(GetLastError(), 0, 0));
  const std::wstring scheme(parts.lpszScheme, parts.dwSchemeLength);
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return Error("不支持的协议 \"" + Narrow(scheme) + "\"");
  if (parts.dwHostNameLength == 0) return Error("地址缺少主机名");
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty() || target.path[0] != L'/') target.path.insert(0, L"/");
  return target;
}

std::vector<std::pair<std::string, std::string>> ParseRawHeaders(const std::string& raw) {
  std::vector<std::pair<std::string, std::string>> headers;
  const std::vector<std::string> lines = Split(raw, '\n');
  for (size_t i = 1; i < lines.size(); ++i) {  // line 0 is the status line
    const std::string_view line = TrimSpace(lines[i]);
    const size_t colon = line.find(':');
    if (colon == line.npos || colon == 0) continue;
    headers.emplace_back(AsciiLower(TrimSpace(line.substr(0, colon))),
                         std::string(TrimSpace(line.substr(colon + 1))));
  }
  return headers;
}

const std::string* FindHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view lower_name) {
  const std::string* found = nullptr;
  for (const auto& [name, value] : headers)
    if (name == lower_name) found = &value;
  return found;
}

std::optional<int64_t> ParseLength(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

struct Limits {
  std::optional<Clock::time_point> deadline;  // the whole exchange
  std::optional<Clock::time_point> response;  // the headers
  std::optional<milliseconds> connect;
};

// How long one operation may wait, and why it failed if it waited longer.
struct Wait {
  std::optional<Clock::time_point> until;
  DWORD expired = ERROR_WINHTTP_TIMEOUT;
};

// "60 秒", "1.5 秒"; "64 KiB", "1000 字节".
std::string CrawlReason(const CrawlLimit& limit) {
  const int64_t ms = limit.window.count();
  const std::string window = ms % 1000 == 0 ? Format("%d 秒", ms / 1000)
                                            : Format("%.1f 秒", static_cast<double>(ms) / 1000);
  const std::string bytes = limit.min_bytes % 1024 == 0 ? Format("%d KiB", limit.min_bytes / 1024)
                                                         : Format("%d 字节", limit.min_bytes);
  return Format("传输过慢: %s内收到不足 %s (WinHTTP %d)", window, bytes, ERROR_WINHTTP_TIMEOUT);
}

// One request from its start to the end of its body. Only the thread that
// runs it touches it; WinHTTP's worker reaches only the channel.
class Exchange {
 public:
  Exchange(std::shared_ptr<ScopedInternet> session, bool synchronous, std::string label, std::string url,
           Limits limits)
      : session_(std::move(session)),
        synchronous_(synchronous),
        label_(std::move(label)),
        url_(std::move(url)),
        limits_(limits),
        channel_(std::make_shared<Channel>()) {}

  ~Exchange() { CloseRequest(); }

  // How failures name the exchange: Get "https://host/path".
  std::string Context() const { return label_ + " \"" + url_ + "\""; }

  Error Fail(const std::string& reason) const { return Error(Context() + ": " + reason); }

  Error FailCode(DWORD code) const {
    int redirects;
    DWORD flags;
    {
      ChannelLock lock(*channel_);
      redirects = channel_->redirects;
      flags = channel_->secure_flags;
    }
    return Fail(Reason(code, redirects, flags));
  }

  // Opens the request; on failure, the error code.
  DWORD Open(const Target& target, const std::wstring& method) {
    connect_ = std::make_unique<ScopedInternet>(
        WinHttpConnect(session_->get(), target.host.c_str(), target.port, 0));
    if (connect_->get() == nullptr) return GetLastError();
    request_ = WinHttpOpenRequest(connect_->get(), method.c_str(), target.path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  target.secure ? WINHTTP_FLAG_SECURE : 0);
    if (request_ == nullptr) return GetLastError();
    auto* share = new std::shared_ptr<Channel>(channel_);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(share);
    if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      const DWORD code = GetLastError();
      delete share;
      return code;
    }
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD max_redirects = kMaxRedirects;
    WinHttpSetOption(request_, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                     sizeof max_redirects);
    return ERROR_SUCCESS;
  }

  bool AddHeader(const std::string& name, const std::string& value, DWORD flags) {
    const std::wstring line = Widen(name + ": " + value);
    return WinHttpAddRequestHeaders(request_, line.c_str(), static_cast<DWORD>(line.size()),
                                    flags) != FALSE;
  }

  // The wait of an operation under the exchange's deadline and a limit of
  // its own, whichever comes first.
  Wait WaitFor(std::optional<Clock::time_point> until, DWORD expired) const {
    if (limits_.deadline && (!until || *limits_.deadline <= *until)) return {limits_.deadline};
    return {until, expired};
  }

  DWORD Send(std::string body) {
    channel_->send_body = std::move(body);
    const DWORD size = static_cast<DWORD>(channel_->send_body.size());
    void* data = size == 0 ? WINHTTP_NO_REQUEST_DATA : channel_->send_body.data();
    return Await(WaitFor(limits_.response, ERROR_WINHTTP_TIMEOUT), [&] {
      return WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0);
    });
  }

  DWORD ReceiveResponse() {
    const DWORD code = Await(WaitFor(limits_.response, ERROR_WINHTTP_TIMEOUT),
                             [&] { return WinHttpReceiveResponse(request_, nullptr); });
    // A synchronous session times each redirect's wait on its own, so a
    // chain whose hops each came in time can still end past the limit: the
    // limit is on the whole wait, and it was not kept.
    if (code == ERROR_SUCCESS && synchronous_ && limits_.response && Clock::now() > *limits_.response) {
      CloseRequest();
      return ERROR_WINHTTP_TIMEOUT;
    }
    return code;
  }

  DWORD QueryNumber(DWORD what, DWORD* value) {
    DWORD size = sizeof *value;
    if (!WinHttpQueryHeaders(request_, what | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, value, &size, WINHTTP_NO_HEADER_INDEX))
      return GetLastError();
    return ERROR_SUCCESS;
  }

  std::string RawHeaders() {
    DWORD size = 0;
    WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                             WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
      return "";
    raw.resize(size / sizeof(wchar_t));
    return Narrow(raw);
  }

  // How many bytes of the body can be read without waiting, once at least
  // one has arrived. Sets `count`; 0 at the end.
  DWORD QueryAvailable(const Wait& wait, DWORD* count) {
    *count = 0;
    const DWORD code =
        Await(wait, [&] { return WinHttpQueryDataAvailable(request_, synchronous_ ? &channel_->bytes : nullptr); });
    if (code != ERROR_SUCCESS) return code;
    ChannelLock lock(*channel_);
    *count = channel_->bytes;
    return ERROR_SUCCESS;
  }

  // The body's bytes as they come off the wire (still compressed, if so).
  // Sets `count`; 0 at the end.
  DWORD ReadRaw(DWORD wanted, const Wait& wait, DWORD* count) {
    *count = 0;
    wanted = std::min(wanted, kChunk);
    if (channel_->buffer.size() < wanted) channel_->buffer.resize(wanted);
    const DWORD code = Await(wait, [&] {
      return WinHttpReadData(request_, channel_->buffer.data(), wanted, synchronous_ ? &channel_->bytes : nullptr);
    });
    if (code != ERROR_SUCCESS) return code;
    ChannelLock lock(*channel_);
    *count = channel_->bytes;
    return ERROR_SUCCESS;
  }

  const char* data() const { return channel_->buffer.data(); }

  void CloseRequest() {
    if (request_ != nullptr) WinHttpCloseHandle(request_);
    request_ = nullptr;
  }

 private:
  // Bounds WinHTTP's own waits by what is left, so that its worker does not
  // outlive the limit by much after this thread has given up, and lifts its
  // default 30 s receive timer for a read that may wait longer. The slack
  // lets the limit itself, not a racing WinHTTP timer, end the wait.
  //
  // Setting the timers costs system calls, and a body read as it arrives
  // comes in 8 KiB pieces, each under a limit that moves on as bytes come
  // in; so they are set with a second to spare and left alone while that
  // second covers the new limit.
  void ApplyTimeouts(const Wait& wait) {
    std::optional<int> left;
    if (wait.until) {
      const auto ms = std::chrono::ceil<milliseconds>(*wait.until - Clock::now()).count();
      left = static_cast<int>(std::clamp<int64_t>(ms + kTimerSlack.count(), 1, INT_MAX));
      if (timers_set_ && timers_left_ && *timers_left_ >= *left &&
          *timers_left_ - *left <= 2 * kTimerSpare)
        return;
      left = static_cast<int>(std::min<int64_t>(int64_t{*left} + kTimerSpare, INT_MAX));
    } else if (timers_set_ ? !timers_left_ : !limits_.connect) {
      return;  // WinHTTP's own defaults stay, or the fixed ones set before
    }
    timers_set_ = true;
    timers_left_ = left;
    int connect = left.value_or(60000);
    if (limits_.connect)
      connect = std::min<int64_t>(connect, std::max<int64_t>(limits_.connect->count(), 1));
    const int io = left.value_or(30000);
    WinHttpSetTimeouts(request_, connect, connect, io, io);
    if (left) {
      DWORD response = static_cast<DWORD>(*left);
      WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                       sizeof response);
    }
  }

  // Starts one operation and waits for its end, at most until the wait's
  // limit; past it the request is closed, which ends the operation. In a
  // synchronous session the call itself waits, under the timers just set to
  // what is left of the limit.
  DWORD Await(const Wait& wait, const std::function<BOOL()>& start) {
    if (request_ == nullptr) return ERROR_WINHTTP_TIMEOUT;  // closed on a deadline before
    if (wait.until && Clock::now() >= *wait.until) {
      CloseRequest();
      return wait.expired;
    }
    ApplyTimeouts(wait);
    if (synchronous_) return Settle(wait, start() ? ERROR_SUCCESS : GetLastError());
    {
      ChannelLock lock(*channel_);
      channel_->busy = true;
      channel_->error = 0;
      channel_->bytes = 0;
    }
    if (!start()) {
      const DWORD code = GetLastError();
      {
        ChannelLock lock(*channel_);
        channel_->busy = false;
      }
      // Wine runs an operation on this thread when it can, so a receive
      // timer that ends it shows up here rather than in the callback.
      return Settle(wait, code);
    }
    DWORD error = 0;
    bool expired = false;
    {
      ChannelLock lock(*channel_);
      while (channel_->busy && !expired) {
        DWORD ms = INFINITE;
        if (wait.until) {
          const int64_t left =
              std::chrono::ceil<milliseconds>(*wait.until - Clock::now()).count();
          expired = left <= 0;
          ms = static_cast<DWORD>(std::clamp<int64_t>(left, 0, INFINITE - 1));
        }
        if (!expired) SleepConditionVariableSRW(&channel_->cv, &channel_->lock, ms, 0);
      }
      error = channel_->error;
    }
    if (expired) {
      CloseRequest();
      return wait.expired;
    }
    return Settle(wait, error);
  }

  // Whatever WinHTTP says once the limit has passed, the limit is why, and
  // the request ends with it as when the wait itself ran out.
  DWORD Settle(const Wait& wait, DWORD code) {
    if (code == ERROR_SUCCESS || !wait.until || Clock::now() < *wait.until) return code;
    CloseRequest();
    return wait.expired;
  }

  std::shared_ptr<ScopedInternet> session_;  // outlives the handles below
  bool synchronous_;
  std::string label_;
  std::string url_;
  Limits limits_;
  std::shared_ptr<Channel> channel_;
  std::unique_ptr<ScopedInternet> connect_;
  HINTERNET request_ = nullptr;
  // Whether the timers were set, and to what is left of a limit (in ms)
  // or to fixed values.
  bool timers_set_ = false;
  std::optional<int> timers_left_;
};

// The body as it comes off the wire. Each Read asks WinHTTP what has
// arrived and takes up to that much, so it waits only while nothing has;
// bytes known to be there are taken without asking again.
class Win32Body : public HttpBody {
 public:
  Win32Body(std::unique_ptr<Exchange> exchange, bool empty, std::optional<int64_t> declared,
            const CrawlLimit& crawl_limit)
      : exchange_(std::move(exchange)),
        declared_(declared),
        done_(empty),
        crawl_limit_(crawl_limit),
        crawl_(crawl_limit, Clock::now()) {}

  Result<size_t> Read(char* buffer, size_t size) override {
    if (failed_) return *failed_;
    if (done_ || size == 0) return size_t{0};
    if (available_ == 0) {
      // A trickle that arrives just often enough for each wait must not keep
      // a crawling body alive: past the deadline, nothing more is waited for.
      if (const auto deadline = crawl_.Deadline(); deadline && Clock::now() > *deadline) return Failed(kBodyCrawling);
      DWORD count = 0;
      if (const DWORD code = exchange_->QueryAvailable(ReadWait(), &count); code != ERROR_SUCCESS)
        return Failed(code);
      if (count == 0) return End();
      available_ = count;
    }
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, available_));
    if (const DWORD code = exchange_->ReadRaw(wanted, ReadWait(), &count); code != ERROR_SUCCESS)
      return Failed(code);
    available_ -= std::min(count, available_);
    if (declared_ && received_ + count > *declared_)
      count = static_cast<DWORD>(*declared_ - received_);  // past the declared end: ignored
    if (count == 0) return End();
    received_ += count;
    crawl_.Arrived(count, Clock::now());
    std::memcpy(buffer, exchange_->data(), count);
    return static_cast<size_t>(count);
  }

 private:
  // A read waits for the first byte until the body counts as crawling, but
  // never so briefly that bytes already there could be refused for a reader
  // that took its time.
  Wait ReadWait() const {
    std::optional<Clock::time_point> until = crawl_.Deadline();
    if (until) until = std::max(*until, Clock::now() + kTimerSlack);
    return exchange_->WaitFor(until, kBodyCrawling);
  }

  Result<size_t> End() {
    done_ = true;
    // A connection that ends early must not pass for a complete body.
    if (declared_ && received_ < *declared_) return Failed(kTruncatedBody);
    exchange_->CloseRequest();
    return size_t{0};
  }

  Error Failed(DWORD code) {
    exchange_->CloseRequest();
    failed_ = code == kBodyCrawling ? exchange_->Fail(CrawlReason(crawl_limit_))
                                    : exchange_->FailCode(code);
    return *failed_;
  }

  std::unique_ptr<Exchange> exchange_;
  std::optional<int64_t> declared_;  // of the bytes on the wire
  int64_t received_ = 0;
  DWORD available_ = 0;  // known to be there, not yet read
  bool done_;
  CrawlLimit crawl_limit_;
  CrawlWatch crawl_;
  std::optional<Error> failed_;
};

class Win32HttpClient : public HttpClient {
 public:
  // A limit over the whole exchange must be able to cut an operation in the
  // middle, which only an asynchronous session allows. Without one, each
  // wait is bounded by WinHTTP's timers, set before every operation to what
  // is left of its limit, and a synchronous session reads a body on this
  // thread: an asynchronous one hands every 8 KiB over to a worker and back,
  // which under Wine costs as much again as the read itself.
  explicit Win32HttpClient(const HttpClientOptions& options)
      : options_(options), synchronous_(options.timeout.count() == 0) {
    const std::wstring agent = Widen(kDefaultUserAgent);
    const DWORD flags = synchronous_ ? 0 : WINHTTP_FLAG_ASYNC;
    HINTERNET session = nullptr;
    if (options.proxy == ProxyMode::kNone) {
      session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, flags);
    } else {
      // The automatic type (Windows 8.1 on) also follows PAC scripts; older
      // systems refuse it and get the static settings instead.
      session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
      if (session == nullptr)
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags);
    }
    if (session == nullptr) {
      open_error_ = GetLastError();
      return;
    }
    const DWORD events = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                         WINHTTP_CALLBACK_FLAG_REDIRECT | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    if (WinHttpSetStatusCallback(session, OnStatus, events, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      open_error_ = GetLastError();
      WinHttpCloseHandle(session);
      return;
    }
    session_ = std::make_shared<ScopedInternet>(session);
  }

  Result<HttpResponse> Do(const HttpRequest& request) override {
    const std::string method = request.method.empty() ? "GET" : request.method;
    Limits limits;
    const Clock::time_point started = Clock::now();
    if (options_.timeout.count() > 0) limits.deadline = started + options_.timeout;
    if (options_.response_timeout.count() > 0) limits.response = started + options_.response_timeout;
    if (options_.connect_timeout.count() > 0) limits.connect = options_.connect_timeout;
    auto exchange = std::make_unique<Exchange>(session_, synchronous_, MethodLabel(method), request.url, limits);

    Result<Target> target = ParseUrl(request.url);
    if (!target) return exchange->Fail(target.error().message());
    if (session_ == nullptr) return exchange->FailCode(open_error_);
    if (const DWORD code = exchange->Open(*target, Widen(method)); code != ERROR_SUCCESS)
      return exchange->FailCode(code);

    bool own_encoding = false;
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || HasLineBreak(name) || HasLineBreak(value) ||
          name.find(':') != name.npos)
        return exchange->Fail("请求头无效: " + name);
      const std::string lower = AsciiLower(name);
      if (lower == "accept-encoding") own_encoding = true;
      // The session's agent is already on the request; this one replaces it.
      const DWORD flags = lower == "user-agent"
                              ? WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE
                              : WINHTTP_ADDREQ_FLAG_ADD;
      if (!exchange->AddHeader(name, value, flags)) return exchange->Fail("请求头无效: " + name);
    }
    // A caller that asks for an encoding itself gets the body as sent.
    const bool offer_gzip = options_.accept_gzip && !own_encoding;
    if (offer_gzip && !exchange->AddHeader("Accept-Encoding", "gzip", WINHTTP_ADDREQ_FLAG_ADD))
      return exchange->FailCode(GetLastError());

    if (const DWORD code = exchange->Send(request.body); code != ERROR_SUCCESS)
      return exchange->FailCode(code);
    if (const DWORD code = exchange->ReceiveResponse(); code != ERROR_SUCCESS)
      return exchange->FailCode(code);

    DWORD status = 0;
    if (const DWORD code = exchange->QueryNumber(WINHTTP_QUERY_STATUS_CODE, &status);
        code != ERROR_SUCCESS)
      return exchange->FailCode(code);

    HttpResponse response;
    response.status = static_cast<int>(status);
    response.headers = ParseRawHeaders(exchange->RawHeaders());
    std::optional<int64_t> declared;
    const std::string* transfer = FindHeader(response.headers, "transfer-encoding");
    if (const std::string* length = FindHeader(response.headers, "content-length");
        length != nullptr && (transfer == nullptr || AsciiLower(*transfer) == "identity"))
      declared = ParseLength(*length);
    const std::string* encoding = FindHeader(response.headers, "content-encoding");
    const bool gunzip = offer_gzip && encoding != nullptr && AsciiLower(*encoding) == "gzip";
    if (gunzip) {
      // What the caller reads is the undone body, whose length nobody declared.
      response.inflated = true;
      std::erase_if(response.headers, [](const auto& header) {
        return header.first == "content-encoding" || header.first == "content-length";
      });
    } else {
      response.content_length = declared;
    }
    const bool empty = AsciiLower(method) == "head" || status == 204 || status == 304 ||
                       (status >= 100 && status < 200);
    const std::string context = exchange->Context();
    response.body = std::make_unique<Win32Body>(std::move(exchange), empty,
                                                empty ? std::nullopt : declared,
                                                options_.crawl_limit);
    if (gunzip) response.body = std::make_unique<GunzipBody>(std::move(response.body), context);
    return response;
  }

 private:
  HttpClientOptions options_;
  bool synchronous_;
  std::shared_ptr<ScopedInternet> session_;
  DWORD open_error_ = 0;
};

}  // namespace

std::unique_ptr<HttpClient> Win32HttpTransport::NewClient(const HttpClientOptions& options) {
  return std::make_unique<Win32HttpClient>(options);
}

}  // namespace orvanto
