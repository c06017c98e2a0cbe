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

// A process's command line cut into its program name and arguments by the
// rules of CommandLineToArgvW, which lives in shell32: loading that (and the
// user32 and gdi32 it pulls in) cost a start-up tens of milliseconds before
// its first line. The program name runs to the next quote when it starts
// with one, else to the first blank, and takes no escapes. Each argument
// after it ends at a blank outside quotes; 2n backslashes and a quote give n
// backslashes and open or close the quotes, 2n+1 give n and a literal quote.
// A quote right after a closing one gives a literal quote and leaves the
// quotes closed: "a""b c is the two words a"b and c. An empty line gives no
// words.
std::vector<std::string> SplitCommandLine(std::string_view line);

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
