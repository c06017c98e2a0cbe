#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace orvanto {
namespace {

TEST(CommandLineTest, QuoteArgumentFollowsTheRuntimeRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"pause", "pause"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},             // no quoting, backslashes stay
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // trailing backslash doubled before the quote
      {"a\\\"b", "\"a\\\\\\\"b\""},            // backslash before a quote
      {"a\\\\b c", "\"a\\\\b c\""},            // backslashes not before a quote stay single
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.in), c.want) << c.in;
  EXPECT_EQ(BuildCommandLine("C:\\Windows\\system32\\cmd.exe", {"/C", "pause"}),
            "C:\\Windows\\system32\\cmd.exe /C pause");
}

TEST(CommandLineTest, SplitCommandLineFollowsTheShellRules) {
  using Words = std::vector<std::string>;
  struct Case {
    std::string line;
    Words want;
  } cases[] = {
      {"", {}},
      {"setup.exe", {"setup.exe"}},
      {"\"C:\\Program Files\\setup.exe\" --uninstall", {"C:\\Program Files\\setup.exe", "--uninstall"}},
      {"C:\\a\\\"b c", {"C:\\a\\\"b", "c"}},   // the program name takes no escapes
      {"\"C:\\a b\"c d", {"C:\\a b", "c", "d"}},  // nor anything after its closing quote
      {" lead", {"", "lead"}},
      {"p  a\tb  ", {"p", "a", "b"}},
      {"p \"a b\" \"\"", {"p", "a b", ""}},
      {"p a\\\\b d\"e f\"g h", {"p", "a\\\\b", "de fg", "h"}},
      {"p a\\\\\\\"b c", {"p", "a\\\"b", "c"}},
      {"p a\\\\\\\\\"b c\" d", {"p", "a\\\\b c", "d"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"a\"\"b c", {"p", "a\"b", "c"}},
      {"p \"unclosed arg", {"p", "unclosed arg"}},
      {"p --ip=\"10.0.0.1\" 值", {"p", "--ip=10.0.0.1", "值"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.want) << c.line;
}

TEST(CommandLineTest, SplitGivesBackWhatBuildJoined) {
  const std::vector<std::vector<std::string>> lists = {
      {"--debug=x"}, {"", "a b", "\t"}, {"say \"hi\"", "C:\\my dir\\", "a\\\\\"b\\"}, {"\"\"\"", "\\\\"}};
  for (const std::vector<std::string>& args : lists) {
    std::vector<std::string> want = {"C:\\Program Files\\x.exe"};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(SplitCommandLine(BuildCommandLine(want[0], args)), want);
  }
}

TEST(CommandLineTest, ProgramCandidatesUseOnlyAbsolutePathEntries) {
  const auto got = ProgramCandidates("cmd", ".;bin;C:\\Windows\\system32;\"D:\\Tools\\\";\\\\srv\\share",
                                     ".EXE;.BAT");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "C:\\Windows\\system32\\cmd.EXE", "C:\\Windows\\system32\\cmd.BAT",
                     "D:\\Tools\\cmd.EXE", "D:\\Tools\\cmd.BAT", "\\\\srv\\share\\cmd.EXE",
                     "\\\\srv\\share\\cmd.BAT"}));
  EXPECT_EQ(ProgramCandidates("tasklist.exe", "C:\\W", ""),
            (std::vector<std::string>{"C:\\W\\tasklist.exe"}));
  EXPECT_EQ(ProgramCandidates("C:\\orvanto\\hbbs", "C:\\W", ".EXE"),
            (std::vector<std::string>{"C:\\orvanto\\hbbs.EXE"}));
  EXPECT_TRUE(ProgramCandidates("cmd", "", "").empty());
  EXPECT_EQ(ProgramCandidates("cmd", "C:\\W", "").size(), 4u);  // the default extensions
}

}  // namespace
}  // namespace orvanto
