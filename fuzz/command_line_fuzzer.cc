// The input is the argument list after the program name, arguments
// separated by NUL bytes (as the Windows entry point hands them over after
// conversion to UTF-8, none of them can hold a NUL). The same list, quoted
// into a command line, must split back into itself, and the raw input split
// as a command line must not fail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "windows_installer/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!input.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t nul = input.find('\0', start);
      args.emplace_back(input.substr(start, nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }
  std::vector<std::string> words = {"C:\\Program Files\\orvanto-installer.exe"};
  words.insert(words.end(), args.begin(), args.end());
  if (SplitCommandLine(BuildCommandLine(words[0], args)) != words) __builtin_trap();
  (void)SplitCommandLine(input);

  const ParsedCommandLine parsed = ParseCommandLine("orvanto-installer.exe", args);
  switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::kParsed: {
      const InstallOptions options = ChooseInstallOptions(parsed.flags);
      options.Validate(!parsed.flags.uninstall);
      options.NetworkType();
      break;
    }
    case ParsedCommandLine::Outcome::kHelp:
      if (parsed.exit_status != 0) __builtin_trap();
      break;
    case ParsedCommandLine::Outcome::kError:
      if (parsed.exit_status != 2 || parsed.message.empty()) __builtin_trap();
      break;
  }
  return 0;
}
