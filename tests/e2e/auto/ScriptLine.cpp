/*
 * Turns script text into checked values and carries menu contents between two processes as text. A
 * line is split into words, the words are matched against a fixed command table, and small parsers
 * then convert single arguments to numbers, times, flags, control selectors or button ids. The
 * menu functions form a pair: one writes an entry as a tab-separated line, the other reads such
 * lines back, so both must agree on field order. Bad input is reported through an empty optional
 * or an error string, and apart from the constant table no state is kept between calls.
 */
#include "tests/e2e/auto/ScriptLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zentrel::e2e {

SplitLine SplitCommandLine(std::string_view line) {
  SplitLine result;
  std::size_t i = 0;
  while (i < line.size()) {
    // The cast matters because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    if (std::isspace(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    // Tested only where a word begins, so a#b keeps its hash.
    if (line[i] == '#') break;
    std::string word;
    // Bare and quoted pieces are appended to the same word until a blank outside quotes, so a"b
    // c"d becomes the single word ab cd.
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      ++i;  // opening quote
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // An escaped quote does not close the group: "a\" takes its last quote as text and ends as
        // unterminated.
        if (c == '\\' && i < line.size()) c = line[i++];
        word += c;
      }
      if (!closed) {
        result.error = "unterminated quote";
        return result;
      }
    }
    // Pushed even when empty, which is how "" passes an empty argument.
    result.words.push_back(std::move(word));
  }
  return result;
}

const std::vector<CommandSyntax>& Commands() {
  // Built once on the first call. The string_views point at literals, so copies of an entry stay
  // valid as well.
  static const std::vector<CommandSyntax> commands = {
      {"wait-window", 1, 2, "wait-window <caption> [timeout-s]"},
      {"wait-no-window", 1, 2, "wait-no-window <caption> [timeout-s]"},
      {"expect-visible", 2, 2, "expect-visible <window> yes|no"},
      {"read-text", 2, 2, "read-text <window> <control>"},
      {"expect-text", 3, -1, "expect-text <window> <control> <text> [<text>...]"},
      {"expect-enabled", 3, 3, "expect-enabled <window> <control> yes|no"},
      {"expect-rect", 6, 6,
       "expect-rect <window> <control> <left> <top> <width> <height> (N+ means at least N)"},
      {"read-menu", 3, 3, "read-menu <window> <menu> <item>"},
      {"expect-menu-enabled", 4, 4, "expect-menu-enabled <window> <menu> <item> yes|no"},
      {"click", 2, 2, "click <window> <control>"},
      {"click-menu", 3, 3, "click-menu <window> <menu> <item>"},
      {"syscommand", 2, 2, "syscommand <window> minimize|close"},
      {"tray", 2, 2, "tray <window> left|right"},
      {"answer", 2, 3, "answer <box caption> OK|Cancel|Retry|Abort|Ignore|Yes|No [timeout-s]"},
      {"screenshot", 1, 1, "screenshot <file.bmp>"},
      {"timeout", 1, 1, "timeout <seconds>  (default wait of the expect- commands)"},
      {"read-shortcut", 1, 1, "read-shortcut <file.lnk>  (answers <target>|<working folder>)"},
      {"shell-open", 1, 1, "shell-open <file>  (as a double click in Explorer)"},
      {"read-version", 1, 1,
       "read-version <file.exe>  (answers <file version>|<product "
       "version>|<name>|<description>|<copyright>)"},
  };
  return commands;
}

// Writes `reason` only on failure and never clears it, so callers should pass an empty string.
std::optional<CommandSyntax> CheckCommand(const std::vector<std::string>& words, std::string& reason) {
  if (words.empty()) {
    reason = "empty command";
    return std::nullopt;
  }
  const auto& commands = Commands();
  auto it = std::find_if(commands.begin(), commands.end(),
                         [&](const CommandSyntax& wanted) { return wanted.name == words[0]; });
  if (it == commands.end()) {
    reason = "unknown command '" + words[0] + "'";
    return std::nullopt;
  }
  const int args = static_cast<int>(words.size()) - 1;
  // A negative maxArgs lifts the upper bound: expect-text accepts five arguments, while
  // wait-window with three exceeds its maximum of 2.
  if (args < it->minArgs || (it->maxArgs >= 0 && args > it->maxArgs)) {
    reason = "usage: " + std::string(it->usage);
    return std::nullopt;
  }
  return *it;
}

ControlSelector ParseControlSelector(const std::string& word) {
  ControlSelector wanted;
  if (word == "status") {
    wanted.kind = ControlSelector::Kind::Status;
  } else if (word == "message") {
    wanted.kind = ControlSelector::Kind::Message;
  } else if (word == "client") {
    wanted.kind = ControlSelector::Kind::Client;
  } else if (auto id = word.starts_with("id:") ? ParseInt(word.substr(3)) : std::nullopt) {
    wanted.kind = ControlSelector::Kind::Id;
    wanted.id = *id;
  } else {
    // Also reached by "id:x" or "id:-1", whose number ParseInt rejects; the whole word, prefix
    // included, is then the caption.
    wanted.caption = word;
  }
  return wanted;
}

std::optional<int> ParseInt(const std::string& word) {
  int value = 0;
  const char* end = word.data() + word.size();
  auto [ptr, ec] = std::from_chars(word.data(), end, value);
  // from_chars stops at the first non-digit without failing, so `ptr != end` is what rejects
  // "12x"; `ec` catches overflow.
  if (word.empty() || ec != std::errc() || ptr != end || value < 0) return std::nullopt;
  return value;
}

std::optional<int> ParseTimeoutMs(const std::string& word) {
  // Whole seconds and an optional fraction of up to three digits.
  const auto dot = word.find('.');
  const auto seconds = ParseInt(word.substr(0, dot));
  // Checking the range before multiplying keeps the total within an int: at most 3600 * 1000 +
  // 999.
  if (!seconds || *seconds > 3600) return std::nullopt;
  int millis = 0;
  if (dot != std::string::npos) {
    std::string fraction = word.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3) return std::nullopt;
    // Padding on the right turns the digits into milliseconds: "5" becomes 500 and "05" becomes
    // 050, that is 50.
    fraction.resize(3, '0');
    const auto parsed = ParseInt(fraction);
    if (!parsed) return std::nullopt;
    millis = *parsed;
  }
  const int total = *seconds * 1000 + millis;
  // The total is checked again because "3600.5" passes the test on whole seconds but gives
  // 3600500.
  if (total == 0 || total > 3600 * 1000) return std::nullopt;
  return total;
}

std::optional<bool> ParseYesNo(const std::string& word) {
  if (word == "yes" || word == "true" || word == "1") return true;
  if (word == "no" || word == "false" || word == "0") return false;
  return std::nullopt;
}

std::string PlainCaption(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size() && text[i] != '\t'; ++i) {
    if (text[i] == '&') {
      // Skips to the second '&' of a pair and keeps it, so "Save && Quit" reads "Save & Quit"; a
      // lone '&' is dropped.
      if (i + 1 < text.size() && text[i + 1] == '&') plain += text[++i];
      continue;
    }
    plain += text[i];
  }
  return plain;
}

std::string FormatMenuEntry(const MenuEntry& entry) {
  return entry.menu + '\t' + entry.item + '\t' + std::to_string(entry.id) + '\t' +
         (entry.enabled ? "1" : "0") + '\n';
}

std::vector<MenuEntry> ParseMenuDump(std::string_view dump) {
  std::vector<MenuEntry> entries;
  while (!dump.empty()) {
    const auto end = dump.find('\n');
    const std::string_view line = dump.substr(0, end);
    // Advanced before the line is examined, so skipping a malformed line still makes progress. A
    // last line without a newline is parsed too.
    dump = end == std::string_view::npos ? std::string_view() : dump.substr(end + 1);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (auto tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t', start)) {
      fields.emplace_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    fields.emplace_back(line.substr(start));
    // Ids above the int range fail here, so an item that opens a submenu, for which GetMenuItemID
    // returns 0xFFFFFFFF, is left out of the result.
    const auto id = fields.size() == 4 ? ParseInt(fields[2]) : std::nullopt;
    // `id` is set only when there are four fields, so testing it first makes reading fields[3]
    // valid.
    if (!id || (fields[3] != "0" && fields[3] != "1")) continue;
    entries.push_back({fields[0], fields[1], static_cast<unsigned>(*id), fields[3] == "1"});
  }
  return entries;
}

// The hook builds this name from the process id in the query message, so both sides must use the
// asking process's id, not their own.
std::string MenuDumpSectionName(unsigned long processId) {
  return "ZentrelAutoMenuDump-" + std::to_string(processId);
}

std::string MenuDumpDoneEventName(unsigned long processId) {
  return "ZentrelAutoMenuDone-" + std::to_string(processId);
}

std::optional<int> MessageBoxButtonId(std::string_view name) {
  // The values equal the Win32 constants IDOK to IDNO, written as numbers because this code
  // includes no Windows header.
  static constexpr std::pair<std::string_view, int> kButtons[] = {
      {"ok", 1}, {"cancel", 2}, {"abort", 3}, {"retry", 4}, {"ignore", 5}, {"yes", 6}, {"no", 7},
  };
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [button, id] : kButtons) {
    if (button == lower) return id;
  }
  return std::nullopt;
}

}  // namespace zentrel::e2e
