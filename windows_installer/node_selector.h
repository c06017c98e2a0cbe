// The download nodes: probed all at once, ordered by latency, with the
// fallback node behind them.
#ifndef ORVANTO_WINDOWS_INSTALLER_NODE_SELECTOR_H_
#define ORVANTO_WINDOWS_INSTALLER_NODE_SELECTOR_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanto {

// The region text that marks the fallback node.
inline constexpr std::string_view kFallbackMarker = "腾讯云CDN";

// Shared record: fields are capitalised.
struct DownloadNode {
  std::string ID;
  std::string URL;
  std::string Region;
  std::string Description;
  std::chrono::nanoseconds Latency{0};
  bool Available = false;
};

// "ID|URL|Region|Description" entries separated by ';', in their order.
// Missing fields stay empty; empty entries are skipped.
std::vector<DownloadNode> ParseDownloadNodes(std::string_view source);

// The available nodes fastest first (equal latencies in any order), then the
// fallback node unless a candidate has exactly its URL.
std::vector<DownloadNode> OrderCandidates(const std::vector<DownloadNode>& probed,
                                          const std::optional<DownloadNode>& fallback);

class NodeSelector {
 public:
  std::vector<DownloadNode> nodes;
  bool debugMode = false;
  // Limits each probe's connection set-up and, separately, its whole request.
  std::chrono::nanoseconds testTimeout = std::chrono::seconds(5);

  // Probes every node afresh; the available ones fastest first, then the
  // fallback node when it is not among them. Copies, never fails.
  std::vector<DownloadNode> GetDownloadNodeCandidates();
  // Probes every node at the same time and returns when all have finished.
  void TestAllNodes();
  // Writes the node's Available and Latency.
  void testNodeLatency(DownloadNode& node) const;
  // The first node whose Region holds the marker, available or not.
  std::optional<DownloadNode> GetFallbackNode() const;
};

NodeSelector NewNodeSelector(bool debug);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_NODE_SELECTOR_H_
