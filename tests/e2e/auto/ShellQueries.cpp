/*
 * Answers each query with direct Windows calls and turns a failed call into a ShellAnswer whose ok
 * is false and whose text gives the reason. Shortcut reading and opening each set up COM for the
 * length of one call; the version query needs no COM and works on a buffer it loads itself. The
 * queries share no state and can be made in any order.
 */
#include "tests/e2e/auto/ShellQueries.h"

#include "platform/win32/Windows.h"
// windows.h first: these build on it.
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrel::e2e {
namespace {

ShellAnswer Failed(std::string why) {
  return {false, std::move(why)};
}

// The first call only measures, terminator included, and the second converts. The terminator is
// then cut off: "a.b" measures 4 and leaves 3 characters. If measuring fails, the one reserved
// character is cut off and the result is empty.
std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

// COM for this thread, for as long as the object lives.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    // A thread already in the same mode also reports success and must be balanced here. A thread
    // in another mode reports failure, and uninitialising then would undo someone else's
    // initialisation.
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease>;

}  // namespace

ShellAnswer ReadShortcut(const std::string& path) {
  // Declared first so that it is destroyed last: both interface pointers must be released before
  // COM is shut down.
  ComScope com;
  IShellLinkA* rawLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&rawLink)))) {
    return Failed("no shell link object");
  }
  ComPtr<IShellLinkA> link(rawLink);
  IPersistFile* rawFile = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile))))
    return Failed("the shell link cannot load files");
  ComPtr<IPersistFile> file(rawFile);
  if (FAILED(file->Load(Wide(path).c_str(), STGM_READ))) return Failed("cannot read shortcut " + path);
  char target[MAX_PATH] = {};
  char folder[MAX_PATH] = {};
  // SLGP_RAWPATH returns the target as stored, with environment variables such as %ProgramFiles%
  // left unexpanded.
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) ||
      FAILED(link->GetWorkingDirectory(folder, MAX_PATH))) {
    return Failed("shortcut " + path + " names no target");
  }
  return {true, std::string(target) + "|" + folder};
}

ShellAnswer ShellOpen(const std::string& path) {
  ComScope com;
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof(info);
  // NOASYNC finishes the launch before the call returns, as this thread runs no message loop and
  // gives up COM straight after. NO_UI keeps an error box from blocking an unattended run.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "open";
  info.lpFile = path.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info))
    return Failed("the shell cannot open " + path + " (error " + std::to_string(GetLastError()) + ")");
  return {true, {}};
}

ShellAnswer ReadVersionResource(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return Failed(path + " has no version resource");
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return Failed("cannot read " + path);
  // VerQueryValueA hands out pointers into data, so the buffer must outlive fixed and each value.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr)
    return Failed(path + " has no fixed version");
  // Each 32-bit half holds two numbers, high word first: 0x00020001 gives "2.1".
  std::string text = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                     std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                     std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                     std::to_string(LOWORD(fixed->dwFileVersionLS));
  for (const char* name : {"ProductVersion", "ProductName", "FileDescription", "LegalCopyright"}) {
    char* value = nullptr;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    // The separator is added before the lookup, so a missing text leaves an empty field and the
    // later ones keep their places.
    text += "|";
    if (VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) &&
        value != nullptr)
      text += value;
  }
  return {true, text};
}

}  // namespace zentrel::e2e
