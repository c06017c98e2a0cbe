/*
 * Turns a delimited node list into records, measures the nodes with concurrent HEAD requests and
 * works out the order in which to try them. SelectDownloadNodes takes its own copy of the list,
 * lets ProbeNodes write the results into it, and only then picks the fallback and sorts, so the
 * ordering works on finished results. A failed probe is recorded on its node instead of being
 * returned as an error.
 */
#include "windows_installer/node_selection.h"

#include <algorithm>
#include <thread>

#include "base/strings.h"
#include "base/thread.h"
#include "common/api.h"
#include "common/duration.h"
#include "common/url.h"

namespace orvanto {
namespace {

// Runs on a probe thread at the same time as the other probes. The session's terminal and HTTP
// host are shared between them; only the node belongs to this call.
void ProbeNode(Session& session, DownloadNode& node) {
  Terminal& terminal = session.terminal;
  const bool debug = terminal.debug();
  // The latency covers everything up to the response headers, building the
  // client included.
  const auto start = std::chrono::steady_clock::now();
  HttpClientOptions options;
  options.proxy = ProxyMode::kNone;
  options.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
  options.timeout = options.connect_timeout;
  std::unique_ptr<HttpClient> client = session.host.http->NewClient(options);

  // Reset before the first early return, so a failed probe can't leave an older result in the
  // record.
  node.available = false;
  node.latency = std::chrono::nanoseconds(0);
  // The parsed address itself is not used; the check reports a malformed URL as a request that
  // could not be created, before anything is sent.
  if (Result<NodeAddress> parsed = ParseNodeAddress(node.url); !parsed) {
    if (debug) terminal.Print("[DEBUG] 创建请求失败 %s: %v\n", node.region, parsed.error());
    return;
  }
  HttpRequest request;
  request.method = "HEAD";
  request.url = node.url;
  request.headers.emplace_back("User-Agent", kAgentName);
  Result<HttpResponse> response = client->Do(request);
  if (!response) {
    if (debug) terminal.Print("[DEBUG] 连接失败 %s: %v\n", node.region, response.error());
    return;
  }
  const int status = response->status;
  if (status >= 200 && status <= 499) {
    node.available = true;
    node.latency = std::chrono::steady_clock::now() - start;
    if (debug) terminal.Print("[DEBUG] 节点 %s 可用，延迟: %v\n", node.region, CompactDuration(node.latency));
  } else if (debug) {
    terminal.Print("[DEBUG] 节点 %s HTTP状态码异常: %d\n", node.region, status);
  }
}

}  // namespace

std::vector<DownloadNode> ParseDownloadNodes(std::string_view source) {
  std::vector<DownloadNode> nodes;
  for (const std::string& entry : Split(source, ';')) {
    if (TrimSpace(entry).empty()) continue;
    std::vector<std::string> fields = Split(entry, '|');
    fields.resize(4);
    nodes.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return nodes;
}

void ProbeNodes(Session& session, std::vector<DownloadNode>& nodes) {
  if (nodes.empty()) return;
  Terminal& terminal = session.terminal;
  terminal.Print("正在选择离您最近的下载节点...\n");
  // One task per node, each writing only its own record; joining them all
  // orders their writes before the reads below.
  std::vector<std::thread> probes;
  // No reallocation can happen while threads are running and still unjoined.
  probes.reserve(nodes.size());
  for (DownloadNode& node : nodes) {
    // The task holds a reference into nodes, so the vector must not grow or shrink before the
    // joins.
    Result<std::thread> probe = StartThread([&session, &node] { ProbeNode(session, node); });
    if (probe) {
      probes.push_back(std::move(*probe));
      continue;
    }
    // A probe that cannot run leaves its node unavailable, as a failed one would.
    node.available = false;
    node.latency = std::chrono::nanoseconds(0);
    if (terminal.debug()) terminal.Print("[DEBUG] 连接失败 %s: %v\n", node.region, probe.error());
  }
  for (std::thread& probe : probes) probe.join();

  if (!terminal.debug()) return;
  terminal.Print("[DEBUG] 所有节点测试完成\n");
  for (const DownloadNode& node : nodes) {
    if (node.available)
      terminal.Print("[DEBUG] %s: %v (可用)\n", node.region, CompactDuration(node.latency));
    else
      terminal.Print("[DEBUG] %s: 不可用\n", node.region);
  }
}

std::vector<DownloadNode> OrderCandidates(const std::vector<DownloadNode>& probed,
                                          const std::optional<DownloadNode>& fallback) {
  std::vector<DownloadNode> candidates;
  for (const DownloadNode& node : probed)
    if (node.available) candidates.push_back(node);
  // Unavailable nodes had to be dropped first: their latency is zero, which would sort them ahead
  // of a node that answered in 30 ms.
  std::sort(candidates.begin(), candidates.end(),
            [](const DownloadNode& a, const DownloadNode& b) { return a.latency < b.latency; });
  if (!fallback) return candidates;
  for (const DownloadNode& candidate : candidates)
    if (candidate.url == fallback->url) return candidates;
  candidates.push_back(*fallback);
  return candidates;
}

std::optional<DownloadNode> FallbackNode(const std::vector<DownloadNode>& nodes) {
  for (const DownloadNode& node : nodes)
    if (node.region.find(kFallbackMarker) != std::string::npos) return node;
  return std::nullopt;
}

std::vector<DownloadNode> SelectDownloadNodes(Session& session, std::vector<DownloadNode> nodes) {
  ProbeNodes(session, nodes);
  // An unreachable fallback still comes last, so when no probe succeeds the result is that one
  // node, or empty if no region has the marker.
  return OrderCandidates(nodes, FallbackNode(nodes));
}

}  // namespace orvanto
