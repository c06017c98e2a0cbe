// The download nodes: probed all at once, ordered by latency, with the
// fallback node behind them.
#ifndef ORVANTO_WINDOWS_INSTALLER_NODE_SELECTION_H_
#define ORVANTO_WINDOWS_INSTALLER_NODE_SELECTION_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows_installer/session.h"

namespace orvanto {

// The region text that marks the fallback node.
inline constexpr std::string_view kFallbackMarker = "腾讯云CDN";
// Limits each probe's connection set-up and, separately, its whole request.
inline constexpr std::chrono::seconds kProbeTimeout{5};

struct DownloadNode {
  std::string id;
  std::string url;
  std::string region;
  std::string description;
  std::chrono::nanoseconds latency{0};
  bool available = false;
};

// "ID|URL|Region|Description" entries separated by ';', in their order.
// Missing fields stay empty; empty entries are skipped.
std::vector<DownloadNode> ParseDownloadNodes(std::string_view source);

// The first node whose region holds the marker, available or not.
std::optional<DownloadNode> FallbackNode(const std::vector<DownloadNode>& nodes);

// The available nodes fastest first (equal latencies in any order), then the
// fallback node unless a candidate has exactly its URL.
std::vector<DownloadNode> OrderCandidates(const std::vector<DownloadNode>& probed,
                                          const std::optional<DownloadNode>& fallback);

// Takes: the nodes. Probes every one at the same time (a HEAD request, any
// status below 500 is an answer) and returns when all have finished. Gives:
// each node's availability and latency. Prints one line, and a line per
// probe under -debug.
void ProbeNodes(Session& session, std::vector<DownloadNode>& nodes);

// Takes: the nodes. Gives: the candidates to download from, in order.
// Never fails; possibly none.
std::vector<DownloadNode> SelectDownloadNodes(Session& session, std::vector<DownloadNode> nodes);

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_NODE_SELECTION_H_
