// Test program: one HTTP request through the WinHTTP client, reported as one
// line of JSON on standard output, so that tests under Wine can check what
// the client really does against a local server.
//
//   http_probe --url URL [--method M] [--header "Name: value"]... [--body TEXT]
//              [--timeout-ms N] [--connect-timeout-ms N] [--no-proxy] [--gzip]
//              [--response-timeout-ms N] [--crawl-min-bytes N --crawl-window-ms N]
//              [--chunk N] [--parallel N] [--no-hash] [--trace-reads]
//
// --response-timeout-ms and --crawl-* set the client options of the same
// names (response_timeout, crawl_limit); --chunk is the size of each Read.
// The line holds status, content_length (null when none), headers (pairs),
// body_length, body_sha256 (null with --no-hash, which leaves the bare cost
// of reading), body_hex (null past 64 KiB), error (null when
// none), error_stage ("do" or "read"), headers_ms, elapsed_ms (to the end of the body)
// and released_ms (once body and client are gone); with --trace-reads also
// reads, one [ms since the start, bytes] pair per Read that returned bytes. With
// --parallel N, N clients run the request at once, each on its own thread,
// and the line is {"runs": [...]}. The exit status is 0 whatever the request
// did; 2 for a bad command line.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http-win32.h"
#include "platform/system-win32.h"

namespace orvanto {
namespace {

struct Options {
  HttpRequest request;
  HttpClientOptions client;
  size_t chunk = 32 * 1024;
  int parallel = 1;
  bool hash = true;
  bool trace_reads = false;
};

struct Outcome {
  std::optional<int> status;
  std::optional<int64_t> content_length;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the first kKeptBytes bytes
  int64_t body_length = 0;
  std::string sha256;
  std::optional<std::string> error;
  std::string error_stage;
  int64_t headers_ms = 0;
  int64_t elapsed_ms = 0;
  int64_t released_ms = 0;
  std::optional<std::vector<std::pair<int64_t, size_t>>> reads;
};

constexpr size_t kKeptBytes = 64 * 1024;

std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

void Exchange(const Options& options, std::chrono::steady_clock::time_point start,
              Outcome& outcome) {
  Win32HttpTransport transport;
  std::unique_ptr<HttpClient> client = transport.NewClient(options.client);
  Result<HttpResponse> response = client->Do(options.request);
  outcome.headers_ms = MsSince(start);
  std::unique_ptr<Sha256> hash = options.hash ? Win32System().NewSha256() : nullptr;
  if (!response) {
    outcome.error = response.error().message();
    outcome.error_stage = "do";
  } else {
    outcome.status = response->status;
    outcome.content_length = response->content_length;
    outcome.headers = response->headers;
    std::vector<char> buffer(options.chunk);
    if (options.trace_reads) outcome.reads.emplace();
    for (;;) {
      Result<size_t> n = response->body->Read(buffer.data(), buffer.size());
      if (!n) {
        outcome.error = n.error().message();
        outcome.error_stage = "read";
        break;
      }
      if (*n == 0) break;
      if (outcome.reads) outcome.reads->emplace_back(MsSince(start), *n);
      if (hash) hash->Update(buffer.data(), *n);
      outcome.body_length += static_cast<int64_t>(*n);
      if (outcome.body.size() < kKeptBytes)
        outcome.body.append(buffer.data(), std::min(*n, kKeptBytes - outcome.body.size()));
    }
  }
  if (hash) outcome.sha256 = hash->HexDigest();
  outcome.elapsed_ms = MsSince(start);
}

Outcome Run(const Options& options) {
  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  Exchange(options, start, outcome);
  // Releasing the body and the client must not wait on a stalled server.
  outcome.released_ms = MsSince(start);
  return outcome;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Json(const Outcome& o) {
  std::string out = "{\"status\":";
  out += o.status ? std::to_string(*o.status) : "null";
  out += ",\"content_length\":";
  out += o.content_length ? std::to_string(*o.content_length) : "null";
  out += ",\"headers\":[";
  for (size_t i = 0; i < o.headers.size(); ++i) {
    if (i > 0) out += ",";
    out += "[";
    out += Quote(o.headers[i].first);
    out += ",";
    out += Quote(o.headers[i].second);
    out += "]";
  }
  out += "],\"body_length\":";
  out += std::to_string(o.body_length);
  out += ",\"body_sha256\":";
  out += o.sha256.empty() ? "null" : Quote(o.sha256);
  out += ",\"body_hex\":";
  if (o.body_length <= static_cast<int64_t>(kKeptBytes))
    out += Quote(Hex(reinterpret_cast<const unsigned char*>(o.body.data()), o.body.size()));
  else
    out += "null";
  out += ",\"error\":";
  out += o.error ? Quote(*o.error) : "null";
  out += ",\"error_stage\":";
  out += o.error ? Quote(o.error_stage) : "null";
  out += ",\"headers_ms\":";
  out += std::to_string(o.headers_ms);
  out += ",\"elapsed_ms\":";
  out += std::to_string(o.elapsed_ms);
  out += ",\"released_ms\":";
  out += std::to_string(o.released_ms);
  if (o.reads) {
    out += ",\"reads\":[";
    for (size_t i = 0; i < o.reads->size(); ++i) {
      if (i > 0) out += ",";
      out += "[" + std::to_string((*o.reads)[i].first) + "," +
             std::to_string((*o.reads)[i].second) + "]";
    }
    out += "]";
  }
  out += "}";
  return out;
}

void WriteOut(const std::string& text) {
  // WriteFile, not stdio: no text-mode line-end translation.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::optional<Options> Parse(const std::vector<std::string>& args, std::string* problem) {
  Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& flag = args[i];
    const bool takes_value = flag != "--no-proxy" && flag != "--gzip" && flag != "--no-hash" &&
                             flag != "--trace-reads";
    if (takes_value && i + 1 >= args.size()) {
      *problem = "missing value for " + flag;
      return std::nullopt;
    }
    const std::string value = takes_value ? args[++i] : "";
    try {
      if (flag == "--url") {
        options.request.url = value;
      } else if (flag == "--method") {
        options.request.method = value;
      } else if (flag == "--header") {
        const size_t colon = value.find(':');
        if (colon == std::string::npos) {
          *problem = "header without ':': " + value;
          return std::nullopt;
        }
        const size_t start = value.find_first_not_of(' ', colon + 1);
        options.request.headers.emplace_back(
            value.substr(0, colon), start == std::string::npos ? "" : value.substr(start));
      } else if (flag == "--body") {
        options.request.body = value;
      } else if (flag == "--timeout-ms") {
        options.client.timeout = std::chrono::milliseconds(std::stoll(value));
      } else if (flag == "--connect-timeout-ms") {
        options.client.connect_timeout = std::chrono::milliseconds(std::stoll(value));
      } else if (flag == "--no-proxy") {
        options.client.proxy = ProxyMode::kNone;
      } else if (flag == "--gzip") {
        options.client.accept_gzip = true;
      } else if (flag == "--no-hash") {
        options.hash = false;
      } else if (flag == "--trace-reads") {
        options.trace_reads = true;
      } else if (flag == "--response-timeout-ms") {
        options.client.response_timeout = std::chrono::milliseconds(std::stoll(value));
      } else if (flag == "--crawl-min-bytes") {
        options.client.crawl_limit.min_bytes = std::stoll(value);
      } else if (flag == "--crawl-window-ms") {
        options.client.crawl_limit.window = std::chrono::milliseconds(std::stoll(value));
      } else if (flag == "--chunk") {
        options.chunk = std::max<size_t>(1, std::stoul(value));
      } else if (flag == "--parallel") {
        options.parallel = std::max(1, std::stoi(value));
      } else {
        *problem = "unknown flag " + flag;
        return std::nullopt;
      }
    } catch (const std::exception&) {
      *problem = "bad number for " + flag + ": " + value;
      return std::nullopt;
    }
  }
  return options;
}

int Main() {
  std::string problem;
  const std::optional<Options> options = Parse(CommandLineArguments(), &problem);
  if (!options) {
    std::fprintf(stderr, "http_probe: %s\n", problem.c_str());
    return 2;
  }
  if (options->parallel == 1) {
    std::string line = Json(Run(*options));
    line += "\n";
    WriteOut(line);
    return 0;
  }
  std::vector<Outcome> outcomes(options->parallel);
  std::vector<std::thread> threads;
  for (int i = 0; i < options->parallel; ++i)
    threads.emplace_back([&, i] { outcomes[i] = Run(*options); });
  for (std::thread& thread : threads) thread.join();
  std::string line = "{\"runs\":[";
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (i > 0) line += ",";
    line += Json(outcomes[i]);
  }
  line += "]}\n";
  WriteOut(line);
  return 0;
}

}  // namespace
}  // namespace orvanto

int main() { return orvanto::Main(); }
