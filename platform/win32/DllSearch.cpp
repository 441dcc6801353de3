#include "platform/win32/DllSearch.h"

#include "platform/win32/Windows.h"

namespace zentrel::platform::win32 {
namespace {

// The headers of the oldest Windows we build for do not declare these.
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

}  // namespace

DllSearch RestrictDllSearch() {
  // Runs before the C runtime: Windows calls only.
  const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
  const FARPROC found =
      kernel32 != nullptr ? ::GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
  if (found != nullptr) {
    // Through void (*)() so that the compiler accepts the change of type.
    const auto setDefault =
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(found));
    if (setDefault(kLoadLibrarySearchSystem32)) return DllSearch::kSystem32Only;
  }
  return ::SetDllDirectoryA("") ? DllSearch::kWithoutCurrentFolder : DllSearch::kUnchanged;
}

int RunRestricted(int (*crtStartup)()) {
  RestrictDllSearch();
  return crtStartup();
}

}  // namespace zentrel::platform::win32
