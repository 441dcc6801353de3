// The machine services: everything the logic asks of the operating system
// about devices, the registry, drives, device-change registration, events and
// waits. One implementation forwards to Windows (platform/win32), another is
// the simulated machine (sim/). Each operation states its contract; both
// backends keep it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Records.h"
#include "platform/Types.h"

namespace zentrel::platform {

// Outcome of a bounded read.
enum class ReadResult {
  kOk,         // the call returned; `bytesRead` may be 0 (an empty read)
  kFailed,     // the call failed at once (bad handle, device gone)
  kTimedOut,   // nothing arrived within the time-out; the request was cancelled
  kCancelled,  // CancelIo ended the read
};

// Outcome of one step of a device-interface enumeration.
enum class EnumResult {
  kOk,      // `path` holds the interface's device path
  kNoMore,  // the index is past the last interface
  kFailed,  // the path could not be obtained (its buffer could not be had)
};

enum class WaitResult { kSignalled, kTimedOut, kFailed };

class Machine {
 public:
  virtual ~Machine() = default;

  // --- Device files -------------------------------------------------------
  // Opens an existing device or volume (OPEN_EXISTING). `flags` is 0 except
  // kOpenOverlapped, which the command channel asks for so that its reads can
  // be bounded and cancelled. Returns kInvalidHandle on failure.
  static constexpr std::uint32_t kOpenOverlapped = 0x40000000u;
  virtual Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t flags) = 0;
  // Writes `size` bytes in one call. False when the call fails.
  virtual bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& bytesWritten) = 0;
  // Reads up to `size` bytes, waiting at most `timeoutMs` for the read to
  // complete. On kTimedOut and kCancelled the backend has already waited for
  // the cancelled request to release `buffer`, so the caller may reuse or
  // free it at once.
  virtual ReadResult ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead,
                              std::uint32_t timeoutMs) = 0;
  // Cancels every read pending on `file`, from any thread (CancelIoEx). The
  // reads end with kCancelled. Closing a handle does not do this on Windows.
  virtual void CancelIo(Handle file) = 0;
  // Closes a handle of any kind from CreateFile, CreateEvent and
  // OpenDeviceInterfaceSet.
  virtual bool CloseHandle(Handle handle) = 0;
  // A synchronous control request; one buffer serves as input and output.
  virtual bool DeviceIoControl(Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                               std::uint32_t outSize, std::uint32_t& bytesReturned) = 0;

  // --- Device-interface enumeration (SetupAPI) -----------------------------
  // Opens the set of present interfaces of one class; kInvalidHandle on
  // failure. Close it with CloseHandle.
  virtual Handle OpenDeviceInterfaceSet(const Guid& interfaceClass) = 0;
  // The device path of interface `index` (from 0) of the set.
  virtual EnumResult DeviceInterfacePath(Handle set, std::uint32_t index, std::string& path) = 0;

  // --- Registry reads under HKEY_LOCAL_MACHINE ----------------------------
  // RegOpenKeyA: 0 on success, with the key in `key`.
  virtual long RegOpenKey(RegKey parent, const std::string& subKey, RegKey& key) = 0;
  // RegQueryValueExA: on entry `size` is the buffer's size; on success it is
  // the value's length in bytes, as stored (a string may lack its NUL). A
  // value longer than the buffer gives kErrorMoreData and its length in
  // `size`. `data` may be null to ask for the length only.
  virtual long RegQueryValue(RegKey key, const std::string& name, std::uint32_t& type, void* data,
                             std::uint32_t& size) = 0;
  // RegEnumKeyA: the name of subkey `index` into `name` (NUL-terminated);
  // kErrorMoreData when it does not fit, kErrorNoMoreItems past the end.
  virtual long RegEnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t size) = 0;
  virtual long RegCloseKey(RegKey key) = 0;

  // --- Drives -------------------------------------------------------------
  // GetLogicalDriveStringsA: entries "X:\" and NUL, ended by an empty entry.
  // Returns the length written without the final NUL, or the size needed
  // when `size` is too small.
  virtual std::uint32_t GetLogicalDriveStrings(std::uint32_t size, char* buffer) = 0;

  // --- Device-change registration -----------------------------------------
  // RegisterDeviceNotificationA for a window; kInvalidHandle on failure.
  virtual Handle RegisterDeviceNotification(WindowHandle recipient,
                                            const DevBroadcastDeviceInterface& filter) = 0;
  virtual bool UnregisterDeviceNotification(Handle notification) = 0;

  // --- Events and waits ---------------------------------------------------
  // An unnamed auto-reset event, not signalled. kInvalidHandle on failure.
  virtual Handle CreateEvent() = 0;
  virtual bool SetEvent(Handle event) = 0;
  virtual WaitResult WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) = 0;
};

// The machine the logic talks to. The executable installs the Windows
// machine or a simulated one at start; a test installs a simulated machine
// per case. Installing does not take ownership.
Machine& machine();
void InstallMachine(Machine* services);

}  // namespace zentrel::platform
