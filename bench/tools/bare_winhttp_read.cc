// Benchmark baseline: the plainest WinHTTP read of one body, with nothing of
// the installer in it: one synchronous session, no proxy, one GET, the body
// read into one buffer and dropped. It is what WinHTTP itself allows on this
// machine, the floor the installer's download is measured against.
//
//   bare_winhttp_read URL [BUFFER_BYTES]      (default 1 MiB)
//
// Prints one line of JSON: status, bytes, elapsed_ms (from opening the
// session to the body's last byte, so the process start is left out). An
// https URL is verified against the system's certificate store as usual.
// Exit status 1 when the request fails, 2 for a bad command line.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "bare_winhttp_read: %s failed: %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: bare_winhttp_read URL [BUFFER_BYTES]\n", stderr);
    return 2;
  }
  const size_t buffer_size = argc == 3 ? std::wcstoul(argv[2], nullptr, 10) : 1024 * 1024;
  if (buffer_size == 0) return 2;
  std::vector<char> buffer(buffer_size);

  URL_COMPONENTS url = {};
  url.dwStructSize = sizeof url;
  wchar_t host[256] = {};
  wchar_t path[2048] = {};
  url.lpszHostName = host;
  url.dwHostNameLength = 256;
  url.lpszUrlPath = path;
  url.dwUrlPathLength = 2048;
  if (!WinHttpCrackUrl(argv[1], 0, 0, &url)) return Fail("WinHttpCrackUrl");

  const auto start = std::chrono::steady_clock::now();
  HINTERNET session =
      WinHttpOpen(L"bare", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return Fail("WinHttpOpen");
  HINTERNET connect = WinHttpConnect(session, host, url.nPort, 0);
  if (connect == nullptr) return Fail("WinHttpConnect");
  HINTERNET request = WinHttpOpenRequest(connect, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         url.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) return Fail("WinHttpOpenRequest");
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return Fail("WinHttpSendRequest");
  if (!WinHttpReceiveResponse(request, nullptr)) return Fail("WinHttpReceiveResponse");
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  unsigned long long bytes = 0;
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read))
      return Fail("WinHttpReadData");
    if (read == 0) break;
    bytes += read;
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connect);
  WinHttpCloseHandle(session);
  std::printf("{\"status\":%lu,\"bytes\":%llu,\"elapsed_ms\":%.3f}\n", status, bytes, elapsed_ms);
  return 0;
}
