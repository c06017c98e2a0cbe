// Benchmark baseline: the plainest WinHTTP read of one body, with nothing of
// the installer in it: one synchronous session, no proxy, one GET, the body
// read into one buffer and dropped. It is what WinHTTP itself allows on this
// machine, the floor the installer's download is measured against.
//
//   bare_winhttp_read URL [BUFFER_BYTES]      (default 1 MiB)
//   bare_winhttp_read --post-after GET_URL POST_URL BODY_BYTES
//
// Prints one line of JSON: status, bytes, elapsed_ms (from opening the
// session to the body's last byte, so the process start is left out). An
// https URL is verified against the system's certificate store as usual.
//
// With --post-after, a GET of GET_URL is read through first, then a POST of
// a JSON body of BODY_BYTES bytes goes to POST_URL (on the same host) in the
// same session, so on the connection the GET left open, as the installer's
// report follows its earlier exchanges with the service; elapsed_ms is then
// the POST's alone, from its request to its reply's last byte.
//
// Exit status 1 when a request fails, 2 for a bad command line.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "bare_winhttp_read: %s failed: %lu\n", what, GetLastError());
  return 1;
}

struct Url {
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  INTERNET_PORT port = 0;
  bool secure = false;
};

bool Crack(const wchar_t* text, Url& url) {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = url.host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = url.path;
  parts.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(text, 0, 0, &parts)) return false;
  url.port = parts.nPort;
  url.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// One exchange on `connect`, its reply's body read through `buffer` and
// dropped. Gives the name of the call that failed, or nullptr.
const char* Exchange(HINTERNET connect, const wchar_t* verb, const Url& url, const std::string& body,
                     std::vector<char>& buffer, DWORD& status, unsigned long long& bytes) {
  HINTERNET request = WinHttpOpenRequest(connect, verb, url.path, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) return "WinHttpOpenRequest";
  const wchar_t* headers = body.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : L"Content-Type: application/json";
  const DWORD length = static_cast<DWORD>(body.size());
  const char* failed = nullptr;
  if (!WinHttpSendRequest(request, headers, body.empty() ? 0 : static_cast<DWORD>(-1L),
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), length, length,
                          0))
    failed = "WinHttpSendRequest";
  else if (!WinHttpReceiveResponse(request, nullptr))
    failed = "WinHttpReceiveResponse";
  if (failed == nullptr) {
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    for (;;) {
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
        failed = "WinHttpReadData";
        break;
      }
      if (read == 0) break;
      bytes += read;
    }
  }
  WinHttpCloseHandle(request);
  return failed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool post_after = argc == 5 && std::wcscmp(argv[1], L"--post-after") == 0;
  if (!post_after && (argc < 2 || argc > 3)) {
    std::fputs("usage: bare_winhttp_read URL [BUFFER_BYTES]\n"
               "       bare_winhttp_read --post-after GET_URL POST_URL BODY_BYTES\n",
               stderr);
    return 2;
  }
  const size_t buffer_size = !post_after && argc == 3 ? std::wcstoul(argv[2], nullptr, 10) : 1024 * 1024;
  if (buffer_size == 0) return 2;
  std::vector<char> buffer(buffer_size);

  Url first, second;
  if (!Crack(argv[post_after ? 2 : 1], first)) return Fail("WinHttpCrackUrl");
  std::string body;
  if (post_after) {
    if (!Crack(argv[3], second)) return Fail("WinHttpCrackUrl");
    const size_t body_size = std::wcstoul(argv[4], nullptr, 10);
    constexpr std::string_view kOpen = "{\"pad\":\"", kClose = "\"}";
    if (body_size < kOpen.size() + kClose.size()) return 2;
    body.assign(kOpen);
    body.append(body_size - kOpen.size() - kClose.size(), 'x');
    body.append(kClose);
  }

  auto start = std::chrono::steady_clock::now();
  HINTERNET session =
      WinHttpOpen(L"bare", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return Fail("WinHttpOpen");
  HINTERNET connect = WinHttpConnect(session, first.host, first.port, 0);
  if (connect == nullptr) return Fail("WinHttpConnect");
  DWORD status = 0;
  unsigned long long bytes = 0;
  if (const char* failed = Exchange(connect, L"GET", first, "", buffer, status, bytes)) return Fail(failed);
  if (post_after) {
    start = std::chrono::steady_clock::now();
    bytes = 0;
    if (const char* failed = Exchange(connect, L"POST", second, body, buffer, status, bytes)) return Fail(failed);
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  WinHttpCloseHandle(connect);
  WinHttpCloseHandle(session);
  std::printf("{\"status\":%lu,\"bytes\":%llu,\"elapsed_ms\":%.3f}\n", status, bytes, elapsed_ms);
  return 0;
}
