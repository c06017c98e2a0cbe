// Windows command-line assembly and program lookup, kept free of Windows
// headers so the rules are tested natively.
#ifndef ORVANTO_PLATFORM_COMMAND_LINE_H_
#define ORVANTO_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace orvanto {

// Quotes one argument so that the C run-time's parser gives it back
// unchanged: empty arguments and those with blanks or quotes are enclosed,
// backslashes before a quote (or before the closing quote) are doubled.
std::string QuoteArgument(std::string_view arg);

// The program (quoted) and its arguments, joined by single spaces.
std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& args);

// True for "C:\..." or "C:/..." and UNC paths ("\\server\share").
bool IsAbsoluteWindowsPath(std::string_view path);

// The full paths to try, in order, for `name`. A name with a directory part
// is tried as given. A bare name is looked up only in the absolute entries of
// `path_env`: relative entries (and so the current directory) never serve,
// because an elevated installer is often started from a downloads folder.
// Without an extension of its own, each extension of `pathext_env` is tried.
std::vector<std::string> ProgramCandidates(std::string_view name, std::string_view path_env,
                                           std::string_view pathext_env);

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_COMMAND_LINE_H_
