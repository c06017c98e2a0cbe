/*
 * Drives the console kit through a recording print function and compares what comes out byte by
 * byte with literal expectations. A table case calls one operation on a UI; the UI hands format
 * and values to the recorder, which keeps the bare formats for one set of checks and the expanded
 * text for another. The remaining tests call the free functions for colours, durations and
 * centring directly. Expected strings spell out escapes, glyphs and padding instead of asking the
 * kit for them, so a change in its layout or palette shows up here as a failure.
 */
#include "common/ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace orvanto {
namespace {

using std::chrono::nanoseconds;

// Appends whole strings because a glyph such as "─" takes several bytes in UTF-8, which the fill
// constructor of std::string cannot repeat.
std::string Repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// `count` must not be negative: the cast would turn it into a huge size.
std::string Spaces(int count) { return std::string(static_cast<size_t>(count), ' '); }

// Stands in for the installer's print function: formats the same way and
// keeps what it was given.
struct Recorder {
  // One entry per print call, so the size doubles as the number of calls.
  std::vector<std::string> formats;
  std::string output;

  // The returned function captures `this`, so the recorder must stay in place and outlive every UI
  // that holds the function. Output accumulates over calls, which is why the tests make a new
  // recorder for each case.
  PrintFunc Func() {
    return [this](std::string_view format, std::initializer_list<FormatArg> args) {
      formats.emplace_back(format);
      output += FormatList(format, args);
    };
  }
};

// Counts lines that end in '\n' and hold at least one byte; text after the last line break is not
// counted. Skipping empty lines matters because section and step headings print a leading '\n'
// within the same call: "\nA\n" is one call and counts as 1.
size_t NonEmptyLines(const std::string& text) {
  size_t count = 0;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) ++count;
  return count;
}

// One operation with its exact output. `run` receives the UI as an argument, so the same case can
// be replayed with either glyph set.
struct OutputCase {
  const char* name;
  std::function<void(const UI&)> run;
  std::string unicode;
  std::optional<std::string> ascii;  // unset: the same bytes as with Unicode glyphs
};

const Error kDownloadError("下载失败: 连接超时");
// The "%d" must come out literally. If the message were ever joined into the format, it would be
// taken as a directive and the expected text would no longer match.
const Error kPercentError("磁盘已用 100%d");

// These strings must stay above kOutputCases, which joins them into its expectations while the
// file's globals are initialised from top to bottom. The column counts give the padding: 64 - 29
// leaves 35 spaces, 17 left and 18 right; 64 - 23 leaves 41, 20 left and 21 right.
const std::string kTitle = "Orvanto 服务端部署工具 v2.0.0";  // 29 columns
const std::string kSubtitle = "Windows Server 一键部署";     // 23 columns
// Two columns more than the frame's inner width of 64, so the title is printed without padding and
// pushes the right side out of line.
const std::string kTooWide = Repeat("宽", 33);              // 66 columns

// Numbers behind the less obvious rows: a section rule is the title's columns plus 4, so four
// Chinese characters give 8 + 4 = 12. Info pads its label to 12 characters, not columns: the
// four-character Chinese label gets 8 spaces and "WebUI" gets 7, so their values do not line up on
// screen. Elapsed times are rounded to the millisecond before printing: 1234.4 ms gives 1.234s,
// 1234.5 ms gives 1.235s and 0.4 ms gives 0s.
const OutputCase kOutputCases[] = {
    {"banner",
     [](const UI& ui) { ui.Banner(kTitle, kSubtitle); },
     "\033[34m╭" + Repeat("─", 64) + "╮\033[0m\n" +
         "\033[34m│\033[1m" + Spaces(17) + kTitle + Spaces(18) + "\033[0m\033[34m│\033[0m\n" +
         "\033[34m│\033[2m" + Spaces(20) + kSubtitle + Spaces(21) + "\033[0m\033[34m│\033[0m\n" +
         "\033[34m╰" + Repeat("─", 64) + "╯\033[0m\n",
     "\033[34m+" + Repeat("-", 64) + "+\033[0m\n" +
         "\033[34m|\033[1m" + Spaces(17) + kTitle + Spaces(18) + "\033[0m\033[34m|\033[0m\n" +
         "\033[34m|\033[2m" + Spaces(20) + kSubtitle + Spaces(21) + "\033[0m\033[34m|\033[0m\n" +
         "\033[34m+" + Repeat("-", 64) + "+\033[0m\n"},
    {"banner with a blank subtitle",
     [](const UI& ui) { ui.Banner("abc", "   "); },
     "\033[34m╭" + Repeat("─", 64) + "╮\033[0m\n" +
         "\033[34m│\033[1m" + Spaces(30) + "abc" + Spaces(31) + "\033[0m\033[34m│\033[0m\n" +
         "\033[34m╰" + Repeat("─", 64) + "╯\033[0m\n",
     "\033[34m+" + Repeat("-", 64) + "+\033[0m\n" +
         "\033[34m|\033[1m" + Spaces(30) + "abc" + Spaces(31) + "\033[0m\033[34m|\033[0m\n" +
         "\033[34m+" + Repeat("-", 64) + "+\033[0m\n"},
    {"banner subtitle centred with its own spaces",
     [](const UI& ui) { ui.Banner("安装", " x "); },
     "\033[34m╭" + Repeat("─", 64) + "╮\033[0m\n" +
         "\033[34m│\033[1m" + Spaces(30) + "安装" + Spaces(30) + "\033[0m\033[34m│\033[0m\n" +
         "\033[34m│\033[2m" + Spaces(30) + " x " + Spaces(31) + "\033[0m\033[34m│\033[0m\n" +
         "\033[34m╰" + Repeat("─", 64) + "╯\033[0m\n",
     "\033[34m+" + Repeat("-", 64) + "+\033[0m\n" +
         "\033[34m|\033[1m" + Spaces(30) + "安装" + Spaces(30) + "\033[0m\033[34m|\033[0m\n" +
         "\033[34m|\033[2m" + Spaces(30) + " x " + Spaces(31) + "\033[0m\033[34m|\033[0m\n" +
         "\033[34m+" + Repeat("-", 64) + "+\033[0m\n"},
    {"banner title wider than the frame",
     [](const UI& ui) { ui.Banner(kTooWide, ""); },
     "\033[34m╭" + Repeat("─", 64) + "╮\033[0m\n" +
         "\033[34m│\033[1m" + kTooWide + "\033[0m\033[34m│\033[0m\n" +
         "\033[34m╰" + Repeat("─", 64) + "╯\033[0m\n",
     "\033[34m+" + Repeat("-", 64) + "+\033[0m\n" +
         "\033[34m|\033[1m" + kTooWide + "\033[0m\033[34m|\033[0m\n" +
         "\033[34m+" + Repeat("-", 64) + "+\033[0m\n"},
    {"section",
     [](const UI& ui) { ui.Section("安装进度"); },
     "\n\033[1m\033[36m安装进度\033[0m\n\033[2m" + Repeat("─", 12) + "\033[0m\n",
     std::nullopt},
    {"section with mixed scripts",
     [](const UI& ui) { ui.Section("Orvanto 信息"); },
     "\n\033[1m\033[36mOrvanto 信息\033[0m\n\033[2m" + Repeat("─", 16) + "\033[0m\n",
     std::nullopt},
    {"notice",
     [](const UI& ui) { ui.Notice("进度 100%"); },
     "  \033[33m•\033[0m 进度 100%\n",
     "  \033[33m-\033[0m 进度 100%\n"},
    {"success",
     [](const UI& ui) { ui.Success("安装完成"); },
     "  \033[32m✓\033[0m 安装完成\n",
     "  \033[32mOK\033[0m 安装完成\n"},
    {"info with a Chinese label",
     [](const UI& ui) { ui.Info("公网地址", "203.0.113.7"); },
     "  \033[2m公网地址        \033[0m 203.0.113.7\n",
     std::nullopt},
    {"info with a Latin label",
     [](const UI& ui) { ui.Info("WebUI", "http://203.0.113.7:21114"); },
     "  \033[2mWebUI       \033[0m http://203.0.113.7:21114\n",
     std::nullopt},
    {"info with a label longer than the column",
     [](const UI& ui) { ui.Info("Public address", ""); },
     "  \033[2mPublic address\033[0m \n",
     std::nullopt},
    {"step start without index or total",
     [](const UI& ui) { ui.StepStart(0, 0, "配置网络"); },
     "\n\033[36m→\033[0m \033[1m配置网络\033[0m\n",
     "\n\033[36m>\033[0m \033[1m配置网络\033[0m\n"},
    {"step start without total",
     [](const UI& ui) { ui.StepStart(3, 0, "配置网络"); },
     "\n\033[36m→\033[0m \033[1m配置网络\033[0m\n",
     "\n\033[36m>\033[0m \033[1m配置网络\033[0m\n"},
    {"step start without index",
     [](const UI& ui) { ui.StepStart(-1, 12, "配置网络"); },
     "\n\033[36m→\033[0m \033[1m配置网络\033[0m\n",
     "\n\033[36m>\033[0m \033[1m配置网络\033[0m\n"},
    {"step start numbered",
     [](const UI& ui) { ui.StepStart(1, 12, "下载Orvanto"); },
     "\n\033[36m01/12\033[0m \033[1m下载Orvanto\033[0m\n",
     std::nullopt},
    {"step start with long numbers",
     [](const UI& ui) { ui.StepStart(123, 1000, "检查端口"); },
     "\n\033[36m123/1000\033[0m \033[1m检查端口\033[0m\n",
     std::nullopt},
    {"step done rounds down",
     [](const UI& ui) { ui.StepDone("解压文件", nanoseconds(1'234'400'000)); },
     "  \033[32m✓\033[0m 解压文件 完成 \033[2m(1.234s)\033[0m\n",
     "  \033[32mOK\033[0m 解压文件 完成 \033[2m(1.234s)\033[0m\n"},
    {"step done rounds half up",
     [](const UI& ui) { ui.StepDone("解压文件", nanoseconds(1'234'500'000)); },
     "  \033[32m✓\033[0m 解压文件 完成 \033[2m(1.235s)\033[0m\n",
     "  \033[32mOK\033[0m 解压文件 完成 \033[2m(1.235s)\033[0m\n"},
    {"step done below half a millisecond",
     [](const UI& ui) { ui.StepDone("检查端口", nanoseconds(400'000)); },
     "  \033[32m✓\033[0m 检查端口 完成 \033[2m(0s)\033[0m\n",
     "  \033[32mOK\033[0m 检查端口 完成 \033[2m(0s)\033[0m\n"},
    {"step done in milliseconds",
     [](const UI& ui) { ui.StepDone("检查版本", nanoseconds(250'400'000)); },
     "  \033[32m✓\033[0m 检查版本 完成 \033[2m(250ms)\033[0m\n",
     "  \033[32mOK\033[0m 检查版本 完成 \033[2m(250ms)\033[0m\n"},
    {"step done in minutes",
     [](const UI& ui) { ui.StepDone("下载Orvanto", nanoseconds(123'045'600'000)); },
     "  \033[32m✓\033[0m 下载Orvanto 完成 \033[2m(2m3.046s)\033[0m\n",
     "  \033[32mOK\033[0m 下载Orvanto 完成 \033[2m(2m3.046s)\033[0m\n"},
    {"step failed",
     [](const UI& ui) { ui.StepFailed("下载Orvanto", kDownloadError); },
     "  \033[31m✗\033[0m 下载Orvanto 失败: 下载失败: 连接超时\n",
     "  \033[31mERR\033[0m 下载Orvanto 失败: 下载失败: 连接超时\n"},
    {"step failed with a percent sign in the message",
     [](const UI& ui) { ui.StepFailed("检查安装目录", kPercentError); },
     "  \033[31m✗\033[0m 检查安装目录 失败: 磁盘已用 100%d\n",
     "  \033[31mERR\033[0m 检查安装目录 失败: 磁盘已用 100%d\n"},
};

TEST(UITest, PrintsExactBytesWithBothGlyphSets) {
  for (const OutputCase& c : kOutputCases) {
    for (const bool ascii : {false, true}) {
      // Names the case and the glyph set in a failure, since both modes run through the same
      // assertions.
      SCOPED_TRACE(std::string(c.name) + (ascii ? " (ASCII)" : " (Unicode)"));
      Recorder rec;
      c.run(UI(rec.Func(), ascii, DefaultColors()));
      // Reads as (ascii && c.ascii) ? ... : ..., so a case without ASCII text of its own is held
      // to the Unicode bytes in both modes. The section cases rely on this, as their rule keeps
      // the box-drawing glyph even in ASCII mode.
      EXPECT_EQ(rec.output, ascii && c.ascii ? *c.ascii : c.unicode);
      // One print call per visible line, each format line-terminated, so a
      // logger that works per call sees whole lines.
      EXPECT_EQ(rec.formats.size(), NonEmptyLines(rec.output));
      for (const std::string& format : rec.formats) EXPECT_TRUE(format.ends_with('\n')) << format;
    }
  }
}

TEST(UITest, BlankSubtitlesPrintNoSubtitleLine) {
  // The last two hold an ideographic space and a no-break space, so blank means Unicode white
  // space and not just ASCII.
  for (const char* subtitle : {"", " ", "\t \n", "\u3000", "\u00A0 "}) {
    SCOPED_TRACE(subtitle);
    Recorder rec;
    UI(rec.Func(), false, DefaultColors()).Banner("abc", subtitle);
    // Top edge, title and bottom edge; a printed subtitle would make it four.
    EXPECT_EQ(rec.formats.size(), 3u);
  }
}

// Each operation hands the print function its format unexpanded, so the
// values (labels, error messages) can never be read as format directives.
TEST(UITest, PassesFormatsToThePrintFunction) {
  // The expected lists are compared whole, so they fix the number and order of print calls as well
  // as the text of each format.
  const struct {
    const char* name;
    std::function<void(const UI&)> run;
    std::vector<std::string> formats;
  } cases[] = {
      {"banner", [](const UI& ui) { ui.Banner("t", "s"); },
       {"%s%s%s%s%s\n", "%s%s%s%s%s\n", "%s%s%s%s%s\n", "%s%s%s%s%s\n"}},
      {"section", [](const UI& ui) { ui.Section("t"); }, {"\n%s%s%s%s\n", "%s%s%s\n"}},
      {"notice", [](const UI& ui) { ui.Notice("t"); }, {"  %s%s%s %s\n"}},
      {"success", [](const UI& ui) { ui.Success("t"); }, {"  %s%s%s %s\n"}},
      {"info", [](const UI& ui) { ui.Info("l", "v"); }, {"  %s%-12s%s %s\n"}},
      {"unnumbered step", [](const UI& ui) { ui.StepStart(0, 0, "l"); }, {"\n%s%s%s %s%s%s\n"}},
      {"numbered step", [](const UI& ui) { ui.StepStart(1, 2, "l"); }, {"\n%s%02d/%02d%s %s%s%s\n"}},
      {"step done", [](const UI& ui) { ui.StepDone("l", nanoseconds(0)); },
       {"  %s%s%s %s 完成 %s(%s)%s\n"}},
      {"step failed", [](const UI& ui) { ui.StepFailed("l", kDownloadError); },
       {"  %s%s%s %s 失败: %v\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    // One glyph set is enough here: glyphs are passed as values, so the formats are the same in
    // both modes.
    c.run(UI(rec.Func(), false, DefaultColors()));
    EXPECT_EQ(rec.formats, c.formats);
  }
}

// Every colour comes from the record, none is built in.
TEST(UITest, UsesThePaletteItIsGiven) {
  // Each marker is different, so an operation that picks the wrong colour or forgets a reset
  // changes the output visibly.
  const Colors markers{
      .reset = "<0>", .bold = "<b>", .dim = "<d>", .red = "<r>", .green = "<g>",
      .amber = "<a>", .blue = "<u>", .cyan = "<c>", .white = "<w>",
  };
  Recorder rec;
  // ASCII mode, so the one box-drawing run left in the expected text is the section rule.
  const UI ui = UI(rec.Func(), true, markers);
  ui.Banner("ab", "cd");
  ui.Section("S");
  ui.Notice("n");
  ui.Success("s");
  ui.Info("k", "v");
  ui.StepStart(0, 0, "x");
  ui.StepStart(2, 3, "y");
  ui.StepDone("z", nanoseconds(1'500'000'000));
  ui.StepFailed("f", kDownloadError);
  // Follows the order of the calls above, all gathered in one recorder. The two-column banner
  // texts get (64 - 2) / 2 = 31 spaces on each side, the one-column section title gets a rule of 1
  // + 4 = 5, and the label "k" is filled up with 11 spaces to 12.
  EXPECT_EQ(rec.output,
            "<u>+" + Repeat("-", 64) + "+<0>\n" +
            "<u>|<b>" + Spaces(31) + "ab" + Spaces(31) + "<0><u>|<0>\n" +
            "<u>|<d>" + Spaces(31) + "cd" + Spaces(31) + "<0><u>|<0>\n" +
            "<u>+" + Repeat("-", 64) + "+<0>\n" +
            "\n<b><c>S<0>\n<d>─────<0>\n" +
            "  <a>-<0> n\n" +
            "  <g>OK<0> s\n" +
            "  <d>k           <0> v\n" +
            "\n<c>><0> <b>x<0>\n" +
            "\n<c>02/03<0> <b>y<0>\n" +
            "  <g>OK<0> z 完成 <d>(1.5s)<0>\n" +
            "  <r>ERR<0> f 失败: 下载失败: 连接超时\n");
}

// Compares with literal escape sequences rather than the palette constants, so an edit to the
// palette itself is noticed too.
TEST(DefaultColorsTest, IsTheBasicAnsiPalette) {
  const Colors c = DefaultColors();
  const struct {
    // Refers into `c`, which therefore has to be declared before the table and live as long as it.
    const std::string& got;
    const char* want;
  } fields[] = {
      {c.reset, "\033[0m"},  {c.bold, "\033[1m"},  {c.dim, "\033[2m"},
      {c.red, "\033[31m"},   {c.green, "\033[32m"}, {c.amber, "\033[33m"},
      {c.blue, "\033[34m"},  {c.cyan, "\033[36m"},  {c.white, "\033[37m"},
  };
  for (const auto& f : fields) EXPECT_EQ(f.got, f.want);
}

// Whole seconds are taken first and then split by 60: 61'999 ms becomes 61 s, hence 1 minute 1
// second. Nothing is rounded up, unlike the elapsed time of a finished step, and minutes do not
// roll over into hours: 3'725'900 ms is 3725 s, or 62 minutes 5 seconds.
TEST(DurationTextTest, MinutesAndSecondsWithFractionsDropped) {
  const struct {
    // Converted to nanoseconds implicitly and without loss at the call, as milliseconds are the
    // coarser unit.
    int64_t ms;
    std::string want;
  } cases[] = {
      {0, "0秒"},
      {400, "0秒"},
      {59'900, "59秒"},
      {59'999, "59秒"},
      {60'000, "1分0秒"},
      {61'999, "1分1秒"},
      {3'725'900, "62分5秒"},
      {7'200'000, "120分0秒"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DurationText(std::chrono::milliseconds(c.ms)), c.want) << c.ms << "ms";
  }
  // A nanosecond short of a minute is still under a minute.
  EXPECT_EQ(DurationText(nanoseconds(59'999'999'999)), "59秒");
}

// Widths are neither bytes nor characters: "安装" is 6 bytes and 2 characters but 4 columns, so a
// width of 10 leaves 6 spaces, 3 on each side. With "a" added, 5 are left and split 2 and 3. When
// nothing is left to fill, as with a width of 0 or -5, the text comes back as it was.
TEST(CenterTextTest, PadsByDisplayColumnsWithTheOddSpaceRight) {
  // 32 characters of two columns fill 64 exactly, the boundary where padding stops; counting
  // characters would wrongly add 32 spaces. One more "x" goes past it and must not be cut off.
  const std::string wide64 = Repeat("宽", 32);
  const struct {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {"abc", 64, Spaces(30) + "abc" + Spaces(31)},
      {"abcd", 64, Spaces(30) + "abcd" + Spaces(30)},
      {"安装", 10, Spaces(3) + "安装" + Spaces(3)},
      {"安装a", 10, Spaces(2) + "安装a" + Spaces(3)},
      {"", 3, Spaces(1) + Spaces(2)},
      {"abc", 4, "abc "},
      {wide64, 64, wide64},
      {wide64 + "x", 64, wide64 + "x"},
      {"abc", 3, "abc"},
      {"abc", 0, "abc"},
      {"abc", -5, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CenterText(c.text, c.width), c.want) << c.text << " in " << c.width;
  }
}

}  // namespace
}  // namespace orvanto
