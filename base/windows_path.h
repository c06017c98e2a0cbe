// Windows path rules as pure text operations (no file system access), so the
// same cleaning and joining hold in native tests and on Windows.
#ifndef ORVANTO_BASE_WINDOWS_PATH_H_
#define ORVANTO_BASE_WINDOWS_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvanto {

// Length of the leading volume: "C:", or "\\host\share" for UNC paths.
size_t WindowsVolumeLength(std::string_view path);

// The shortest equivalent path: '/' becomes '\', repeated separators and "."
// elements go, ".." removes the element before it (never the root), and no
// trailing separator remains. An empty path becomes ".".
std::string CleanWindowsPath(std::string_view path);

// The non-empty elements joined with '\' and cleaned.
std::string JoinWindowsPath(std::initializer_list<std::string_view> elements);

// Everything before the last element, cleaned.
std::string WindowsDirName(std::string_view path);

}  // namespace orvanto

#endif  // ORVANTO_BASE_WINDOWS_PATH_H_
