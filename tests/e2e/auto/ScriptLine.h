// The command language of the end-to-end automation program, without any
// Windows code so that it can be tested natively: splitting a command line
// into words, the table of commands, and the small value parsers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::e2e {

// One command line split into words. Blanks separate words; double quotes
// group a word that holds blanks ("Status: None"), and inside quotes a
// backslash makes the next character literal. A '#' that begins a word
// outside quotes starts a comment. `error` is set (and `words` undefined)
// when a quote is left open.
struct SplitLine {
  std::vector<std::string> words;
  std::string error;
};
SplitLine SplitCommandLine(std::string_view line);

// The commands the program knows, with their word counts after the name.
struct CommandSyntax {
  std::string_view name;
  int minArgs;
  int maxArgs;  // -1: any number
  std::string_view usage;
};
const std::vector<CommandSyntax>& Commands();
// The command named `words[0]`; nullopt with a reason when the name is
// unknown or the number of arguments does not fit.
std::optional<CommandSyntax> CheckCommand(const std::vector<std::string>& words, std::string& reason);

// How a command names a control of a top-level window.
struct ControlSelector {
  enum class Kind {
    Status,   // "status": the status label, the first STATIC whose text begins with "Status:"
    Message,  // "message": the text of a message box (control id 0xFFFF)
    Client,   // "client": the window's own client area (for expect-rect)
    Id,       // "id:N": the child whose control id is N
    Caption,  // anything else: the child whose caption is this text
  };
  Kind kind = Kind::Caption;
  int id = 0;
  std::string caption;
};
ControlSelector ParseControlSelector(const std::string& word);

// A time-out in seconds ("20", "2.5") as milliseconds; nullopt unless it is
// a positive number of at most one hour.
std::optional<int> ParseTimeoutMs(const std::string& word);
// "yes"/"no" (also "true"/"false", "1"/"0").
std::optional<bool> ParseYesNo(const std::string& word);
// A non-negative decimal integer that fits an int.
std::optional<int> ParseInt(const std::string& word);

// A menu item's or button's text as Windows keeps it ("&Start\tCtrl+S",
// "&Retry") as the caption a user reads ("Start", "Retry"): '&' markers and
// the accelerator text after a tab are dropped, "&&" stands for one '&'.
std::string PlainCaption(std::string_view text);
inline bool CaptionMatches(std::string_view text, std::string_view caption) {
  return PlainCaption(text) == caption;
}

// Menus cannot be read from another process under Wine, so a hook DLL loaded
// into the program under test reads them there and hands back a dump: one
// line per item, "menu<TAB>item<TAB>command id<TAB>1|0 (enabled)". Items of
// the menu bar carry their popup's caption as `menu`; the items of a popup
// menu open at that moment carry "popup".
struct MenuEntry {
  std::string menu;
  std::string item;
  unsigned id = 0;
  bool enabled = false;
  bool operator==(const MenuEntry&) const = default;
};
std::string FormatMenuEntry(const MenuEntry& entry);
// The entries of a dump; malformed lines are skipped.
std::vector<MenuEntry> ParseMenuDump(std::string_view dump);

// The names of the shared-memory section and the event through which the hook
// answers the automation process `processId`, and the registered window
// message that asks for a dump (wParam: the asking process id; lParam: 1 to
// close an open popup menu after the dump, else 0).
std::string MenuDumpSectionName(unsigned long processId);
std::string MenuDumpDoneEventName(unsigned long processId);
inline constexpr const char* kMenuQueryMessageName = "ZentrelAutoMenuQuery";
inline constexpr std::size_t kMenuDumpBytes = 64 * 1024;

// The message-box button a name stands for ("OK", "Cancel", "Retry", "Abort",
// "Ignore", "Yes", "No", case-insensitive), as its dialog control id.
std::optional<int> MessageBoxButtonId(std::string_view name);

}  // namespace zentrel::e2e
