#include "platform/command_line.h"

#include <algorithm>

namespace orvanto {
namespace {

std::vector<std::string_view> SplitList(std::string_view list) {
  std::vector<std::string_view> parts;
  while (!list.empty()) {
    const size_t end = std::min(list.find(';'), list.size());
    std::string_view part = list.substr(0, end);
    // PATH entries may be written in quotes.
    if (part.size() >= 2 && part.front() == '"' && part.back() == '"')
      part = part.substr(1, part.size() - 2);
    if (!part.empty()) parts.push_back(part);
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return parts;
}

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = QuoteArgument(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += QuoteArgument(arg);
  }
  return line;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  if (line.empty()) return words;
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  if (line[0] == '"') {
    const size_t close = std::min(line.find('"', 1), line.size());
    words.emplace_back(line.substr(1, close - 1));
    i = std::min(close + 1, line.size());
  } else {
    while (i < line.size() && !is_blank(line[i])) ++i;
    words.emplace_back(line.substr(0, i));
  }
  while (i < line.size() && is_blank(line[i])) ++i;
  while (i < line.size()) {
    std::string word;
    // Quotes seen and not yet settled: 0 outside, 1 inside, 2 just after a
    // closing quote (which a third quote turns into a literal one).
    int quotes = 0;
    size_t backslashes = 0;
    while (i < line.size() && !(quotes == 0 && is_blank(line[i]))) {
      const char c = line[i++];
      if (c == '\\') {
        word += c;
        ++backslashes;
        continue;
      }
      if (c != '"') {
        word += c;
        backslashes = 0;
        continue;
      }
      word.resize(word.size() - backslashes / 2);
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        word.back() = '"';
      }
      backslashes = 0;
      for (; i < line.size() && line[i] == '"'; ++i) {
        if (++quotes == 3) {
          word += '"';
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    }
    words.push_back(std::move(word));
    while (i < line.size() && is_blank(line[i])) ++i;
  }
  return words;
}

bool IsAbsoluteWindowsPath(std::string_view path) {
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
    return true;
  return path.size() >= 3 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

std::vector<std::string> ProgramCandidates(std::string_view name, std::string_view path_env,
                                           std::string_view pathext_env) {
  std::vector<std::string_view> extensions = SplitList(pathext_env);
  if (extensions.empty()) extensions = {".COM", ".EXE", ".BAT", ".CMD"};

  const size_t last_separator = name.find_last_of("\\/:");
  const std::string_view base =
      last_separator == std::string_view::npos ? name : name.substr(last_separator + 1);
  const bool has_extension = base.find('.') != std::string_view::npos;

  const auto with_extensions = [&](const std::string& stem, std::vector<std::string>& out) {
    if (has_extension) {
      out.push_back(stem);
      return;
    }
    for (std::string_view ext : extensions) out.push_back(stem + std::string(ext));
  };

  std::vector<std::string> candidates;
  if (last_separator != std::string_view::npos) {
    with_extensions(std::string(name), candidates);
    return candidates;
  }
  for (std::string_view dir : SplitList(path_env)) {
    if (!IsAbsoluteWindowsPath(dir)) continue;
    std::string stem(dir);
    if (!EndsWithSeparator(stem)) stem += '\\';
    stem += name;
    with_extensions(stem, candidates);
  }
  return candidates;
}

}  // namespace orvanto
