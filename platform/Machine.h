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

// Outcome of a read.
enum class ReadResult {
  kOk,         // the read completed; `bytesRead` may be 0 (an empty read)
  kFailed,     // the read failed (bad or dead handle, no read access, device gone)
  kTimedOut,   // nothing arrived within the time-out; the request was cancelled
  kCancelled,  // CancelIo from another thread ended the read
  kAbandoned,  // the driver did not end the request after its cancellation: it
               // was given up, its buffer is never freed or reused, and the
               // handle is dead (every later read or write on it fails at once)
};

// Outcome of one step of a device-interface enumeration.
enum class EnumResult {
  kOk,      // `path` holds the interface's device path
  kNoMore,  // the index is past the last interface
  kFailed,  // the path could not be obtained (its buffer could not be had)
};

enum class WaitResult { kSignalled, kTimedOut, kFailed };

// Every operation may be called from any thread unless it says otherwise.
// "Blocks" says how long a call may take at most; an operation that says
// nothing returns without waiting on a device.
class Machine {
 public:
  virtual ~Machine() = default;

  // --- Device files -------------------------------------------------------
  // Opens an existing device or volume (OPEN_EXISTING) with `access`
  // (kGenericRead, kGenericWrite) and `share` (kShare*), checked as Windows
  // checks them: an open that asks for an access another open's sharing does
  // not allow, or that does not share what another open already has, fails
  // with kErrorSharingViolation; a device may refuse an access
  // (kErrorAccessDenied). `flags` is 0 or kOpenOverlapped, which the command
  // channel asks for so that its reads can be bounded and cancelled; without
  // it, reads block. Returns kInvalidHandle on failure, and LastError() then
  // tells why. Handle values are reused once closed: a handle kept after its
  // close may reach another object.
  // Blocks: no longer than the device takes to open.
  static constexpr std::uint32_t kOpenOverlapped = 0x40000000u;
  virtual Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t flags) = 0;
  // Why the last CreateFile on this thread failed: kErrorFileNotFound,
  // kErrorAccessDenied, kErrorSharingViolation or another system code.
  virtual long LastError() = 0;

  // How long a cancelled overlapped request is given to end before it is
  // abandoned.
  static constexpr std::uint32_t kCancelGraceMs = 250;
  // A write to an overlapped handle that has not ended after this long is
  // cancelled.
  static constexpr std::uint32_t kWriteTimeoutMs = 2000;
  // INFINITE: a wait with this time-out never times out.
  static constexpr std::uint32_t kInfiniteTimeoutMs = 0xFFFFFFFFu;

  // Writes `size` bytes in one call; the data is copied, so `data` may go at
  // once. False when the call fails (no write access, dead handle, device
  // gone, time-out, cancelled, abandoned).
  // Blocks: an overlapped handle at most kWriteTimeoutMs + kCancelGraceMs;
  // any other handle until the device takes the data.
  virtual bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& bytesWritten) = 0;
  // Reads up to `size` bytes. On an overlapped handle the read waits at most
  // `timeoutMs`, then it is cancelled (kTimedOut); CancelIo from another
  // thread ends it early (kCancelled). A request whose driver does not end it
  // within kCancelGraceMs of its cancellation is abandoned (kAbandoned). The
  // backend reads into a buffer of its own and copies: whatever the result,
  // nothing writes to `buffer` after the call has returned.
  // A `timeoutMs` of kInfiniteTimeoutMs (all bits set) is no time-out at all,
  // as Windows reads it.
  // On a handle opened without kOpenOverlapped, `timeoutMs` is ignored and
  // the read blocks until data comes or the device fails it; neither CancelIo
  // nor CloseHandle from another thread ends it.
  // Blocks: overlapped, at most timeoutMs + kCancelGraceMs; otherwise without
  // bound.
  virtual ReadResult ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead,
                              std::uint32_t timeoutMs) = 0;
  // Cancels every overlapped request in flight on `file` (CancelIoEx): each
  // ends with kCancelled, or kAbandoned after kCancelGraceMs when its driver
  // ignores the cancellation. Requests issued after the call are not touched.
  virtual void CancelIo(Handle file) = 0;
  // Closes a handle of any kind from CreateFile, CreateEvent and
  // OpenDeviceInterfaceSet. Closing does not end a read blocked on the handle
  // (its driver may end it); the value may be given to the next object opened.
  virtual bool CloseHandle(Handle handle) = 0;
  // A synchronous control request; one buffer serves as input and output.
  // The device checks the handle's access: the storage requests need read
  // access.
  // Blocks: until the device has carried the request out (an eject or load
  // while the tray travels).
  virtual bool DeviceIoControl(Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                               std::uint32_t outSize, std::uint32_t& bytesReturned) = 0;

  // --- Time -----------------------------------------------------------------
  // Milliseconds on the machine's clock (GetTickCount64), the clock every
  // time-out of these services is measured on.
  virtual std::uint64_t TickCountMs() = 0;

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
  // Waits until `handle` is signalled (an auto-reset event is then reset) or
  // `timeoutMs` has passed; kFailed at once for a handle that is no event.
  // Blocks: at most timeoutMs.
  virtual WaitResult WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) = 0;
};

// The machine the logic talks to. The executable installs the Windows
// machine or a simulated one at start; a test installs a simulated machine
// per case. Installing does not take ownership.
Machine& machine();
void InstallMachine(Machine* services);

}  // namespace zentrel::platform
