// The machine services of a real Windows machine.
//
// Overlapped requests (the command channel's reads and writes) are bounded:
// each runs in a record of its own (the OVERLAPPED, its event, a wake event
// for CancelIo from other threads, and the data buffer), waited for with a
// time-out, cancelled with CancelIoEx, and given Machine::kCancelGraceMs to
// end. A request that does not end then is abandoned: its record is never
// freed or reused (the driver may still write into it), and its handle is
// marked dead, so every later request on it fails at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Machine.h"

namespace zentrel::platform::win32 {

class Win32Machine final : public Machine {
 public:
  Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                    std::uint32_t flags) override;
  long LastError() override;
  bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& bytesWritten) override;
  ReadResult ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead,
                      std::uint32_t timeoutMs) override;
  void CancelIo(Handle file) override;
  bool CloseHandle(Handle handle) override;
  bool DeviceIoControl(Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                       std::uint32_t outSize, std::uint32_t& bytesReturned) override;
  std::uint64_t TickCountMs() override;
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
  struct Request;
  enum class Ending { kDone, kTimedOut, kCancelled, kAbandoned, kFailed };
  // What the machine knows of an overlapped handle. Requests keep it, so
  // that a close of the handle (and the reuse of its value) meanwhile does
  // not mix it up with another handle's.
  struct OverlappedFile {
    bool dead = false;  // guarded by the machine's mutex, as is inFlight
    std::set<Request*> inFlight;
  };

  // Issues a read or write in `request` on an overlapped handle and waits for
  // it to end within `timeoutMs` and the cancellation grace.
  Ending Run(Handle file, Request& request, bool reading, std::uint32_t timeoutMs);
  std::shared_ptr<OverlappedFile> OverlappedOf(Handle file);

  std::mutex mutex_;
  std::map<Handle, std::shared_ptr<OverlappedFile>> overlappedFiles_;  // opened with kOpenOverlapped
  std::map<Handle, Guid> interfaceSets_;                               // SetupAPI sets and their class
};

}  // namespace zentrel::platform::win32
