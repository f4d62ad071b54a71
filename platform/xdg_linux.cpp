#include "platform/xdg.h"

namespace mirelkin::platform::xdg {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The text between the double quotes of a shell-style value, with the
// backslash escapes that are meaningful inside double quotes undone.
std::optional<std::string> unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      if (!trim(value.substr(i + 1)).empty()) return std::nullopt;
      return out;
    }
    if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
      continue;
    }
    out.push_back(c);
  }
  return std::nullopt;
}

// Characters that make an Exec argument need quotes.
bool needs_quotes(std::string_view argument) {
  if (argument.empty()) return true;
  return argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> user_dir(std::string_view text, std::string_view key,
                                              const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (!line.starts_with(key) || line.substr(key.size()).find('=') != 0) continue;
    const auto value = unquote(trim(line.substr(key.size() + 1)));
    if (!value) continue;
    if (value->starts_with("$HOME/") || *value == "$HOME") {
      std::string rest = value->substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      found = rest.empty() ? home : home / rest;
    } else if (value->starts_with('/')) {
      found = std::filesystem::path(*value);
    }
    // Anything else (a relative path) is not a form the file may hold.
  }
  return found;
}

std::string exec_value(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::string value;
  for (const auto& word : words) {
    if (!value.empty()) value.push_back(' ');
    // First the quoting of the Exec key, then the escapes of a string value,
    // which readers undo before they unquote.
    std::string quoted;
    const bool quote = needs_quotes(word);
    if (quote) quoted.push_back('"');
    for (const char c : word) {
      if (c == '%') {
        quoted += "%%";
      } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
        quoted.push_back('\\');
        quoted.push_back(c);
      } else {
        quoted.push_back(c);
      }
    }
    if (quote) quoted.push_back('"');
    for (const char c : quoted) {
      switch (c) {
        case '\\':
          value += "\\\\";
          break;
        case '\n':
          value += "\\n";
          break;
        case '\t':
          value += "\\t";
          break;
        case '\r':
          value += "\\r";
          break;
        default:
          value.push_back(c);
      }
    }
  }
  return value;
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (name == "Hidden" && value == "true") return false;
    if (name == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace mirelkin::platform::xdg
