// The download nodes and their selector.
#ifndef ORVANTO_WINDOWS_INSTALLER_NODE_SELECTOR_H_
#define ORVANTO_WINDOWS_INSTALLER_NODE_SELECTOR_H_

#include <chrono>
#include <string>
#include <vector>

namespace orvanto {

// Shared record: fields are capitalised.
struct DownloadNode {
  std::string ID;
  std::string URL;
  std::string Region;
  std::string Description;
};

struct NodeSelector {
  std::vector<DownloadNode> nodes;
  bool debugMode = false;
  std::chrono::nanoseconds testTimeout = std::chrono::seconds(5);
};

inline NodeSelector NewNodeSelector(bool debug) {
  NodeSelector selector;
  selector.debugMode = debug;
  return selector;
}

}  // namespace orvanto

#endif  // ORVANTO_WINDOWS_INSTALLER_NODE_SELECTOR_H_
