// What the installer cases ask of the Windows shell, answered as text for
// zentrel-auto's commands: where a shortcut points, opening a file as
// Explorer does on a double click, and a file's version resource.
#pragma once

#include <string>

namespace zentrel::e2e {

struct ShellAnswer {
  bool ok = false;
  std::string text;  // the answer, or why there is none
};

// "<target>|<working folder>" of the shortcut (.lnk) at `path`.
ShellAnswer ReadShortcut(const std::string& path);
// Opens `path` with the shell's "open" verb (a shortcut starts its target
// with the shortcut's working folder).
ShellAnswer ShellOpen(const std::string& path);
// "<file version>|<ProductVersion>|<ProductName>|<FileDescription>|<LegalCopyright>"
// of an executable: the fixed four numbers and the texts of its US English block.
ShellAnswer ReadVersionResource(const std::string& path);

}  // namespace zentrel::e2e
