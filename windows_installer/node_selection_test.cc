/*
 * Checks node parsing, candidate ordering and probing, using a fake run that records the console
 * output and the requests sent. The ordering cases are plain tables with preset latencies and need
 * no network. The probe cases register replies by URL, run the real threads, and then compare the
 * records, the requests and the printed text.
 */
#include "windows_installer/node_selection.h"

#include <gtest/gtest.h>

#include <regex>

#include "windows_installer/testing/fake_run.h"

namespace orvanto {
namespace {

using std::chrono::milliseconds;

// The id reads region before the last use moves it; this holds because a braced list is evaluated
// left to right.
DownloadNode Node(std::string region, std::string url, bool available = false, int latency_ms = 0) {
  return {"id-" + region, std::move(url), std::move(region), "", milliseconds(latency_ms), available};
}

std::vector<std::string> Regions(const std::vector<DownloadNode>& nodes) {
  std::vector<std::string> regions;
  for (const DownloadNode& node : nodes) regions.push_back(node.region);
  return regions;
}

TEST(NodeSourceTest, ParsesEntriesInOrder) {
  // The doubled semicolon makes an empty entry that must yield no record, and the last entry ends
  // in a separator, so its description is empty.
  const auto nodes = ParseDownloadNodes("a|http://a/|华东|主节点;;b|https://b/x|腾讯云CDN-上海|");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].id, "a");
  EXPECT_EQ(nodes[0].url, "http://a/");
  EXPECT_EQ(nodes[0].region, "华东");
  EXPECT_EQ(nodes[0].description, "主节点");
  EXPECT_EQ(nodes[1].region, "腾讯云CDN-上海");
  EXPECT_TRUE(ParseDownloadNodes("").empty());
}

TEST(OrderCandidatesTest, FastestFirstThenTheFallback) {
  struct Case {
    std::string name;
    std::vector<DownloadNode> probed;
    std::vector<std::string> want;
  } cases[] = {
      {"sorted by latency",
       {Node("甲", "http://a", true, 80), Node("乙", "http://b", true, 30), Node("丙", "http://c", true, 50)},
       {"乙", "丙", "甲"}},
      {"none available, no marker", {Node("甲", "http://a"), Node("乙", "http://b")}, {}},
      {"none available, marker appended", {Node("甲", "http://a"), Node("腾讯云CDN", "http://cdn")}, {"腾讯云CDN"}},
      {"available marker keeps its place",
       {Node("腾讯云CDN", "http://cdn", true, 40), Node("甲", "http://a", true, 10)},
       {"甲", "腾讯云CDN"}},
      {"same URL already listed",
       {Node("腾讯云CDN", "http://same"), Node("甲", "http://same", true, 10)},
       {"甲"}},
      {"a trailing slash makes another URL",
       {Node("腾讯云CDN", "http://same/"), Node("甲", "http://same", true, 10)},
       {"甲", "腾讯云CDN"}},
      {"only the first marker node is the fallback",
       {Node("腾讯云CDN-北京", "http://cdn1"), Node("腾讯云CDN-上海", "http://cdn2", true, 5)},
       {"腾讯云CDN-上海", "腾讯云CDN-北京"}},
      {"the marker is case-sensitive", {Node("腾讯云cdn", "http://cdn")}, {}},
  };
  for (const Case& c : cases) {
    // The fallback is looked up in the same list that is ordered, as SelectDownloadNodes does, so
    // each row covers both functions.
    EXPECT_EQ(Regions(OrderCandidates(c.probed, FallbackNode(c.probed))), c.want) << c.name;
  }
}

TEST(NodeProbeTest, StatusDecidesAvailability) {
  struct Case {
    std::optional<int> status;  // none: connection refused
    bool available;
  } cases[] = {{200, true}, {204, true}, {302, true}, {403, true}, {404, true}, {499, true},
               {500, false}, {503, false}, {101, false}, {std::nullopt, false}};
  FakeRun run;
  std::vector<DownloadNode> nodes;
  for (const Case& c : cases) {
    // The case without a status becomes node-0; no reply is registered for it, so its request
    // fails.
    const std::string url = "http://node-" + std::to_string(c.status.value_or(0)) + ".invalid/";
    if (c.status) run.http.Reply(url, {.status = *c.status});
    // Each record starts with the opposite availability and 99 ms, so the checks pass only if the
    // probe overwrote it. The 503 node, for example, starts available at 99 ms and must end
    // unavailable at zero.
    nodes.push_back(Node(url, url, !c.available, 99));
  }
  ProbeNodes(run.session, nodes);
  // Results are matched to cases by index, which relies on ProbeNodes leaving the list in its
  // order.
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].available, cases[i].available) << nodes[i].url;
    // The latency of an available node depends on the clock, so only the zero of a failed one is
    // checked.
    if (!cases[i].available) {
      EXPECT_EQ(nodes[i].latency.count(), 0);
    }
  }
  EXPECT_EQ(run.console.out(), "正在选择离您最近的下载节点...\n");

  // Requests go out in whatever order the threads run, so the checks are the same for each one and
  // don't depend on position.
  for (const auto& sent : run.http.sent()) {
    EXPECT_EQ(sent.request.method, "HEAD");
    EXPECT_EQ(sent.request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "Orvanto-Installer"}}));
    EXPECT_EQ(sent.options.proxy, ProxyMode::kNone);
    EXPECT_EQ(sent.options.timeout, std::chrono::seconds(5));
    EXPECT_EQ(sent.options.connect_timeout, std::chrono::seconds(5));
  }
}

TEST(NodeProbeTest, EmptyListPrintsNothing) {
  // Debug is on to show that an empty list returns before the progress line and the debug summary
  // alike.
  FakeRun run(/*debug=*/true);
  EXPECT_TRUE(SelectDownloadNodes(run.session, {}).empty());
  EXPECT_EQ(run.console.out(), "");
  EXPECT_TRUE(run.http.sent().empty());
}

TEST(NodeProbeTest, DebugLinesNameEachOutcome) {
  // The four nodes take the four ways out of a probe: an accepted 404, a rejected 503, a request
  // with no reply, and a URL whose space makes it fail to parse.
  FakeRun run(/*debug=*/true);
  run.http.Reply("http://ok.invalid/", {.status = 404});
  run.http.Reply("http://bad.invalid/", {.status = 503});
  const auto candidates =
      SelectDownloadNodes(run.session, {Node("可用", "http://ok.invalid/"), Node("异常", "http://bad.invalid/"),
                                        Node("断开", "http://down.invalid/"), Node("无效", "http://bad url/")});
  // No region here holds the marker, so no fallback is added and only the node that answered
  // remains.
  EXPECT_EQ(Regions(candidates), (std::vector<std::string>{"可用"}));

  // Probe lines come in the order the probes finish; the summary in list order.
  const std::string out = std::regex_replace(run.console.out(), std::regex(R"(\d+(\.\d+)?(ns|µs|ms|s))"), "T");
  // This line is printed before any probe thread starts, so it comes first; durations have been
  // replaced by T because they differ from run to run.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "正在选择离您最近的下载节点...\n");
  for (const char* line : {"[DEBUG] 节点 可用 可用，延迟: T\n", "[DEBUG] 节点 异常 HTTP状态码异常: 503\n",
                           "[DEBUG] 连接失败 断开: Head \"http://down.invalid/\": 无法连接到服务器 (WinHTTP 12029)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  // Only the start of the line is compared, which leaves the wording of the parse error open.
  EXPECT_NE(out.find("[DEBUG] 创建请求失败 无效: "), std::string::npos) << out;
  // The summary is printed after the joins, so no probe line can follow it and the output must end
  // with it.
  EXPECT_TRUE(out.ends_with("[DEBUG] 所有节点测试完成\n[DEBUG] 可用: T (可用)\n[DEBUG] 异常: 不可用\n"
                            "[DEBUG] 断开: 不可用\n[DEBUG] 无效: 不可用\n"))
      << out;
}

}  // namespace
}  // namespace orvanto
