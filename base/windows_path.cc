#include "base/windows_path.h"

namespace orvanto {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

size_t WindowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return 2;
  // UNC: two separators, a host, a separator, a share.
  if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) &&
      path[2] != '.') {
    size_t n = 3;
    while (n < path.size() && !IsSeparator(path[n])) ++n;
    if (n < path.size() && n + 1 < path.size() && !IsSeparator(path[n + 1])) {
      ++n;
      while (n < path.size() && !IsSeparator(path[n])) ++n;
      return n;
    }
  }
  return 0;
}

std::string CleanWindowsPath(std::string_view original) {
  const size_t volume_length = WindowsVolumeLength(original);
  std::string volume(original.substr(0, volume_length));
  for (char& c : volume)
    if (c == '/') c = '\\';
  const std::string_view path = original.substr(volume_length);
  if (path.empty()) {
    if (volume_length > 1 && IsSeparator(original[0])) return volume;  // UNC root
    return volume + ".";
  }

  const bool rooted = IsSeparator(path[0]);
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '\\';
    r = dotdot = 1;
  }
  const size_t n = path.size();
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && r + 1 < n && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '\\') out.pop_back();
        if (out.size() > dotdot && out.back() == '\\') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out += '\\';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '\\';
      for (; r < n && !IsSeparator(path[r]); ++r) out += path[r];
    }
  }
  if (out.empty()) out = ".";
  return volume + out;
}

std::string JoinWindowsPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += element;
  }
  if (joined.empty()) return "";
  return CleanWindowsPath(joined);
}

std::string WindowsDirName(std::string_view path) {
  const size_t volume_length = WindowsVolumeLength(path);
  size_t i = path.size();
  while (i > volume_length && !IsSeparator(path[i - 1])) --i;
  std::string dir = CleanWindowsPath(path.substr(volume_length, i - volume_length));
  return std::string(path.substr(0, volume_length)) + dir;
}

}  // namespace orvanto
