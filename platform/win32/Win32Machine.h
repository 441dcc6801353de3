// The machine services of a real Windows machine.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "platform/Machine.h"

namespace zentrel::platform::win32 {

class Win32Machine final : public Machine {
 public:
  Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                    std::uint32_t flags) override;
  bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& bytesWritten) override;
  ReadResult ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead,
                      std::uint32_t timeoutMs) override;
  void CancelIo(Handle file) override;
  bool CloseHandle(Handle handle) override;
  bool DeviceIoControl(Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                       std::uint32_t outSize, std::uint32_t& bytesReturned) override;
  Handle OpenDeviceInterfaceSet(const Guid& interfaceClass) override;
  EnumResult DeviceInterfacePath(Handle set, std::uint32_t index, std::string& path) override;
  long RegOpenKey(RegKey parent, const std::string& subKey, RegKey& key) override;
  long RegQueryValue(RegKey key, const std::string& name, std::uint32_t& type, void* data,
                     std::uint32_t& size) override;
  long RegEnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t size) override;
  long RegCloseKey(RegKey key) override;
  std::uint32_t GetLogicalDriveStrings(std::uint32_t size, char* buffer) override;
  Handle RegisterDeviceNotification(WindowHandle recipient,
                                    const DevBroadcastDeviceInterface& filter) override;
  bool UnregisterDeviceNotification(Handle notification) override;
  Handle CreateEvent() override;
  bool SetEvent(Handle event) override;
  WaitResult WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) override;

 private:
  bool IsOverlapped(Handle file);

  std::mutex mutex_;
  std::set<Handle> overlappedFiles_;      // opened with kOpenOverlapped
  std::map<Handle, Guid> interfaceSets_;  // SetupAPI sets and their class
};

}  // namespace zentrel::platform::win32
