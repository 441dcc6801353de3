// The DLL search path of a program that may run from any folder (the
// portable zip is often unpacked into Downloads, where anything the user runs
// can drop files): DLLs that the system loads by name on the program's
// behalf (the shell's, the notification area's, the message boxes') are
// taken from System32 only, never from the program's own folder or the
// current one.
#pragma once

namespace zentrel::platform::win32 {

enum class DllSearch {
  kSystem32Only,          // SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
  kWithoutCurrentFolder,  // the loader lacks it (Windows 7 without its 2011
                          // update): SetDllDirectoryA("") drops the current folder
  kUnchanged,             // neither call was accepted
};

// Restricts the search for the rest of the process. The first act of an
// executable's entry, before the C runtime starts (RunRestricted).
DllSearch RestrictDllSearch();

// An executable's entry (the linker's -e): restricts the DLL search, then
// runs the C runtime's own start-up `crtStartup` (static initialisers, then
// main) and returns what it returns.
int RunRestricted(int (*crtStartup)());

}  // namespace zentrel::platform::win32
