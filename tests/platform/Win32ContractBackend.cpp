// The real Windows machine as a backend of the contract suite: named pipes
// in message mode made by the test (their server end is the far end), a
// registry key the test writes, a temporary file that two opens share, and
// the system volume C:.
//
// The registry key goes under HKEY_LOCAL_MACHINE where the test may write
// there, else under HKEY_CURRENT_USER; the machine reads it the same way.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/win32/Win32Machine.h"
#include "platform/win32/Windows.h"
#include "tests/platform/ContractBackends.h"

namespace zentrel::platform::contract {
namespace {

std::atomic<int> serial{0};

std::string UniqueName(const char* what) {
  return std::string("zentrel-contract-") + what + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(serial++);
}

// Wine answers wine_get_version from its ntdll; Windows has no such export.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class NamedPipeEnd final : public PipeEnd {
 public:
  NamedPipeEnd() : path_("\\\\.\\pipe\\" + UniqueName("pipe")) {
    server_ =
        ::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX,
                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  }
  ~NamedPipeEnd() override { Break(); }

  std::string path() const override { return path_; }

  void Prepare(Handle opened) override {
    // The machine's handle reads message by message, as a USB pipe gives
    // its packets; the server end takes the connection.
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(reinterpret_cast<HANDLE>(opened), &mode, nullptr, nullptr);
    ::ConnectNamedPipe(server_, nullptr);
  }

  void Send(const std::string& piece) override {
    DWORD written = 0;
    ::WriteFile(server_, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
  }

  std::string Receive() override {
    char buffer[256];
    DWORD read = 0;
    if (!::ReadFile(server_, buffer, sizeof buffer, &read, nullptr)) return "<nothing written>";
    return std::string(buffer, read);
  }

  // The server end never reads: once its buffer is full, writes wait.
  std::string StopReading() override { return {}; }
  std::string IgnoreCancellations() override {
    return "Wine's pipes end every cancelled read: an abandoned request is tested on the simulated machine";
  }

  void Break() override {
    if (server_ == INVALID_HANDLE_VALUE) return;
    ::DisconnectNamedPipe(server_);
    ::CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
  }

 private:
  const std::string path_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

class Win32Backend final : public Backend {
 public:
  Win32Backend() : registryPath_("SOFTWARE\\" + UniqueName("registry")), file_(TempFile()) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      if (::RegCreateKeyExA(root, registryPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            nullptr) == ERROR_SUCCESS) {
        root_ = root;
        break;
      }
    }
    // An empty file that two opens of the machine share.
    ::CloseHandle(::CreateFileA(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  ~Win32Backend() override {
    if (key_ != nullptr) {
      ::RegCloseKey(key_);
      ::RegDeleteTreeA(root_, registryPath_.c_str());
    }
    ::DeleteFileA(file_.c_str());
  }

  Machine& machine() override { return machine_; }
  std::unique_ptr<PipeEnd> CreatePipe() override { return std::make_unique<NamedPipeEnd>(); }

  RegKey registryRoot() override { return reinterpret_cast<RegKey>(root_); }
  std::string registryPath() override { return registryPath_; }
  void WriteValue(const std::string& name, std::uint32_t type, const std::string& bytes) override {
    ::RegSetValueExA(key_, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size()));
  }
  void CreateSubKey(const std::string& name) override {
    HKEY sub = nullptr;
    if (::RegCreateKeyExA(key_, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) ==
        ERROR_SUCCESS)
      ::RegCloseKey(sub);
  }

  std::string SharedObjectPath() override { return file_; }
  std::string VolumePath() override { return "\\\\.\\C:"; }
  std::string CannotEject() override {
    return UnderWine() ? "Wine cannot eject a drive: the tray requests are tested on the simulated machine"
                       : "";
  }
  std::string CannotListUsbHubs() override {
    return UnderWine() ? "Wine lists no USB hubs: the topology is tested on the simulated machine" : "";
  }
  std::string KeepsNoStringWithoutNul() override {
    return UnderWine() ? "Wine's registry gives a string stored without its NUL back with one: the simulated "
                         "registry keeps it as Windows does"
                       : "";
  }

 private:
  static std::string TempFile() {
    char folder[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + UniqueName("file") + ".tmp";
  }

  win32::Win32Machine machine_;
  const std::string registryPath_;
  const std::string file_;
  HKEY root_ = HKEY_CURRENT_USER;
  HKEY key_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> MakeWin32Backend() {
  return std::make_unique<Win32Backend>();
}

}  // namespace zentrel::platform::contract
