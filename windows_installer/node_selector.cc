/*
 * Keeps the node list inside a selector, probes it with concurrent HEAD requests and orders the
 * nodes for download. The caller fills the list first; GetDownloadNodeCandidates then updates
 * those records in place and returns sorted copies, with the fallback added if its URL is not
 * there yet. Log lines go through AppendLog, and the HTTP client comes from the process-wide host.
 */
#include "windows_installer/node_selector.h"

#include <algorithm>
#include <thread>

#include "base/strings.h"
#include "common/api.h"
#include "common/duration.h"
#include "common/url.h"
#include "windows_installer/telemetry.h"
#include "windows_installer/utils.h"

namespace orvanto {

std::vector<DownloadNode> ParseDownloadNodes(std::string_view source) {
  std::vector<DownloadNode> nodes;
  for (const std::string& entry : Split(source, ';')) {
    if (TrimSpace(entry).empty()) continue;
    std::vector<std::string> fields = Split(entry, '|');
    // Gives exactly four fields whatever the entry holds: missing ones become empty and extra ones
    // are dropped.
    fields.resize(4);
    nodes.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return nodes;
}

// The new selector has no nodes and the default timeout; until nodes is filled, probing returns at
// once and the candidate list is empty.
NodeSelector NewNodeSelector(bool debug) {
  NodeSelector selector;
  selector.debugMode = debug;
  return selector;
}

// Probe threads read debugMode and testTimeout without a lock, so neither may change while
// TestAllNodes is running.
void NodeSelector::testNodeLatency(DownloadNode& node) const {
  // The latency covers everything up to the response headers, building the
  // client included.
  const auto start = std::chrono::steady_clock::now();
  HttpClientOptions options;
  options.proxy = ProxyMode::kNone;
  // The cast drops fractions of a millisecond: 1500 microseconds becomes 1 ms, and anything under
  // one millisecond becomes zero.
  options.connectTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(testTimeout);
  options.timeout = options.connectTimeout;
  std::unique_ptr<HttpClient> client = ProcessHost().http->NewClient(options);

  // The same records are probed again on each run, so the earlier result is cleared before any
  // return.
  node.Available = false;
  node.Latency = std::chrono::nanoseconds(0);
  if (Result<Url> parsed = ParseUrl(node.URL); !parsed) {
    if (debugMode) AppendLog("[DEBUG] 创建请求失败 %s: %v\n", node.Region, parsed.error());
    return;
  }
  HttpRequest request;
  request.method = "HEAD";
  request.url = node.URL;
  request.headers.emplace_back("User-Agent", kAgentName);
  Result<HttpResponse> response = client->Do(request);
  if (!response) {
    if (debugMode) AppendLog("[DEBUG] 连接失败 %s: %v\n", node.Region, response.error());
    return;
  }
  const int status = response->status;
  // Both ends count, and a 404 is enough to show that the server answers; 101 or 500 leaves the
  // cleared values in place.
  if (status >= 200 && status <= 499) {
    node.Available = true;
    node.Latency = std::chrono::steady_clock::now() - start;
    if (debugMode) AppendLog("[DEBUG] 节点 %s 可用，延迟: %v\n", node.Region, CompactDuration(node.Latency));
  } else if (debugMode) {
    AppendLog("[DEBUG] 节点 %s HTTP状态码异常: %d\n", node.Region, status);
  }
}

void NodeSelector::TestAllNodes() {
  if (nodes.empty()) return;
  AppendLog("正在选择离您最近的下载节点...\n");
  // One task per node, each writing only its own record; joining them all
  // orders their writes before the reads below.
  std::vector<std::thread> probes;
  probes.reserve(nodes.size());
  // The threads use this selector and references into nodes, so both must stay put until the joins
  // below are done.
  for (DownloadNode& node : nodes) probes.emplace_back([this, &node] { testNodeLatency(node); });
  for (std::thread& probe : probes) probe.join();

  if (!debugMode) return;
  AppendLog("[DEBUG] 所有节点测试完成\n");
  for (const DownloadNode& node : nodes) {
    if (node.Available)
      AppendLog("[DEBUG] %s: %v (可用)\n", node.Region, CompactDuration(node.Latency));
    else
      AppendLog("[DEBUG] %s: 不可用\n", node.Region);
  }
}

std::vector<DownloadNode> OrderCandidates(const std::vector<DownloadNode>& probed,
                                          const std::optional<DownloadNode>& fallback) {
  std::vector<DownloadNode> candidates;
  for (const DownloadNode& node : probed)
    if (node.Available) candidates.push_back(node);
  // Only nodes that answered are compared, so the zero latency of a failed probe can't win.
  std::sort(candidates.begin(), candidates.end(),
            [](const DownloadNode& a, const DownloadNode& b) { return a.Latency < b.Latency; });
  if (!fallback) return candidates;
  // A fallback that answered finds its own URL here and keeps its place by latency instead of
  // being listed twice.
  for (const DownloadNode& candidate : candidates)
    if (candidate.URL == fallback->URL) return candidates;
  candidates.push_back(*fallback);
  return candidates;
}

std::vector<DownloadNode> NodeSelector::GetDownloadNodeCandidates() {
  TestAllNodes();
  // The fallback is copied after probing, so the copy carries the new availability and latency.
  return OrderCandidates(nodes, GetFallbackNode());
}

std::optional<DownloadNode> NodeSelector::GetFallbackNode() const {
  for (const DownloadNode& node : nodes)
    if (node.Region.find(kFallbackMarker) != std::string::npos) return node;
  return std::nullopt;
}

}  // namespace orvanto
