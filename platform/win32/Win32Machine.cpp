/*
 * Carries out the machine seam's file, device, registry, notification and event calls through
 * Windows, translating handles and results both ways. A file opened with kOpenOverlapped gets an
 * entry in overlappedFiles_; reads and writes look it up to choose between a plain blocking call
 * and a Request driven by Run, which can time out or be cancelled from another thread. mutex_
 * guards that table, the state in its entries and the table of device interface sets, and is not
 * held while waiting for a device. CloseHandle drops the entries, so files and interface sets must
 * be closed through it.
 */
#include "platform/win32/Win32Machine.h"

#include "platform/win32/Windows.h"

#include <cstring>
#include <vector>

namespace zentrel::platform::win32 {
namespace {

HANDLE AsHandle(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}
Handle FromHandle(HANDLE h) {
  return reinterpret_cast<Handle>(h);
}
HKEY AsKey(RegKey k) {
  return reinterpret_cast<HKEY>(k);
}

// Both types have the same layout, so the bytes are copied as they stand; the assertion catches a
// difference in size.
GUID AsGuid(const Guid& g) {
  GUID out;
  static_assert(sizeof(out) == sizeof(g));
  std::memcpy(&out, &g, sizeof(out));
  return out;
}

// Why the last CreateFile on this thread failed.
thread_local long lastError = ERROR_SUCCESS;

}  // namespace

// One overlapped request and everything the driver may touch while it runs.
struct Win32Machine::Request {
  OVERLAPPED overlapped{};
  HANDLE wake = nullptr;  // signalled by CancelIo from another thread
  // The request's own buffer, not the caller's: after an abandoned request the driver may still
  // use it when the caller has long returned.
  std::vector<char> data;
  // Shared, so that the in-flight set and the dead mark outlive a CloseHandle that erases the
  // table entry meanwhile.
  std::shared_ptr<OverlappedFile> file;

  explicit Request(std::size_t size) : data(size) {
    // Both events are manual-reset: Run looks at each of them more than once, and an auto-reset
    // event would lose its signal at the first successful wait.
    overlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~Request() {
    if (overlapped.hEvent != nullptr) ::CloseHandle(overlapped.hEvent);
    if (wake != nullptr) ::CloseHandle(wake);
  }
  // The driver and inFlight hold this object's address, so it must neither be copied nor move.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  bool ready() const { return overlapped.hEvent != nullptr && wake != nullptr; }
};

// Null means the handle has no overlapped entry. The returned pointer keeps the state alive after
// the lock is released.
std::shared_ptr<Win32Machine::OverlappedFile> Win32Machine::OverlappedOf(Handle file) {
  std::lock_guard lock(mutex_);
  auto found = overlappedFiles_.find(file);
  return found == overlappedFiles_.end() ? nullptr : found->second;
}

// Starts the request, waits for completion, a wake or the timeout, and collects the result. After
// any ending but kAbandoned the driver is done with the record and the caller may free it; after
// kAbandoned the caller must leave it allocated.
Win32Machine::Ending Win32Machine::Run(Handle file, Request& request, bool reading, std::uint32_t timeoutMs) {
  {
    std::lock_guard lock(mutex_);
    // An earlier request on this file was abandoned, so no further one is started.
    if (request.file->dead) return Ending::kFailed;
    // Registered before the I/O starts: a CancelIo that comes in between still finds the request
    // and sets its wake event, where cancelling at the system alone would find nothing to cancel.
    request.file->inFlight.insert(&request);
  }
  // Each way out after the insertion must pass through here, as inFlight holds bare pointers that
  // would otherwise dangle.
  const auto forget = [&](bool abandoned) {
    std::lock_guard lock(mutex_);
    request.file->inFlight.erase(&request);
    if (abandoned) request.file->dead = true;
  };
  const DWORD size = static_cast<DWORD>(request.data.size());
  const BOOL started =
      reading ? ::ReadFile(AsHandle(file), request.data.data(), size, nullptr, &request.overlapped)
              : ::WriteFile(AsHandle(file), request.data.data(), size, nullptr, &request.overlapped);
  // A message longer than the read completes at once with ERROR_MORE_DATA;
  // its result is collected below like any other.
  if (!started && ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) {
    forget(false);
    return Ending::kFailed;
  }
  // Completion comes first because the wait reports the lowest signalled index: a request that
  // finishes just as it is cancelled counts as finished.
  const HANDLE events[2] = {request.overlapped.hEvent, request.wake};
  if (::WaitForMultipleObjects(2, events, FALSE, timeoutMs) != WAIT_OBJECT_0) {
    // Timed out, or CancelIo: cancel, and give the driver its grace.
    ::CancelIoEx(AsHandle(file), &request.overlapped);
    // Cancelling only asks; the record belongs to the driver until its event is set. A request
    // that completes despite the cancel goes on below and keeps its data.
    if (::WaitForSingleObject(request.overlapped.hEvent, kCancelGraceMs) != WAIT_OBJECT_0) {
      forget(true);
      return Ending::kAbandoned;
    }
  }
  DWORD transferred = 0;
  // With an event in the record and no wait, the file handle itself is not
  // used: a close of it meanwhile does no harm.
  const BOOL ok = ::GetOverlappedResult(AsHandle(file), &request.overlapped, &transferred, FALSE);
  // Read before forget, whose calls could overwrite the thread's last error.
  const DWORD error = ::GetLastError();
  forget(false);
  // Cuts the buffer to what was moved: a read of 64 bytes that brought 10 leaves a size of 10,
  // which the callers report.
  request.data.resize(transferred);
  // A piece longer than the read (a message pipe) gives its beginning and
  // keeps the rest for the next read.
  if (ok || error == ERROR_MORE_DATA) return Ending::kDone;
  if (error != ERROR_OPERATION_ABORTED) return Ending::kFailed;
  // A timeout and CancelIo both end in an abort; the wake event tells them apart. CancelIo sets it
  // before it cancels, so its abort is never taken for a timeout.
  return ::WaitForSingleObject(request.wake, 0) == WAIT_OBJECT_0 ? Ending::kCancelled : Ending::kTimedOut;
}

Handle Win32Machine::CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t flags) {
  // Only kOpenOverlapped is looked at; other bits in flags have no effect.
  const DWORD attributes = (flags & kOpenOverlapped) ? FILE_FLAG_OVERLAPPED : 0;
  HANDLE file = ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    lastError = static_cast<long>(::GetLastError());
    return kInvalidHandle;
  }
  lastError = ERROR_SUCCESS;
  if (attributes != 0) {
    std::lock_guard lock(mutex_);
    // A new entry replaces one left under the same handle value, so the file starts with nothing
    // in flight and not dead.
    overlappedFiles_[FromHandle(file)] = std::make_shared<OverlappedFile>();
  }
  return FromHandle(file);
}

// Kept per thread and set only by CreateFile, so ask on the thread that made the open; a
// successful open resets it.
long Win32Machine::LastError() {
  return lastError;
}

bool Win32Machine::WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& bytesWritten) {
  bytesWritten = 0;
  if (file == kInvalidHandle) return false;
  auto overlapped = OverlappedOf(file);
  // Without an entry the call blocks until the write ends, and kWriteTimeoutMs does not apply.
  if (!overlapped) {
    DWORD written = 0;
    const BOOL ok = ::WriteFile(AsHandle(file), data, size, &written, nullptr);
    bytesWritten = written;
    return ok != FALSE;
  }
  auto request = std::make_unique<Request>(size);
  if (!request->ready()) return false;
  request->file = overlapped;
  std::memcpy(request->data.data(), data, size);
  const Ending ending = Run(file, *request, false, kWriteTimeoutMs);
  if (ending == Ending::kAbandoned) {
    (void)request.release();  // the driver may still read the record: never freed
    return false;
  }
  bytesWritten = static_cast<std::uint32_t>(request->data.size());
  return ending == Ending::kDone;
}

ReadResult Win32Machine::ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead,
                                  std::uint32_t timeoutMs) {
  bytesRead = 0;
  if (file == kInvalidHandle) return ReadResult::kFailed;
  auto overlapped = OverlappedOf(file);
  // Without an entry the read blocks and timeoutMs is ignored.
  if (!overlapped) {
    DWORD read = 0;
    const BOOL ok = ::ReadFile(AsHandle(file), buffer, size, &read, nullptr);
    bytesRead = read;
    return ok || ::GetLastError() == ERROR_MORE_DATA ? ReadResult::kOk : ReadResult::kFailed;
  }
  auto request = std::make_unique<Request>(size);
  if (!request->ready()) return ReadResult::kFailed;
  request->file = overlapped;
  switch (Run(file, *request, true, timeoutMs)) {
    case Ending::kDone:
      bytesRead = static_cast<std::uint32_t>(request->data.size());
      // Fits the caller's buffer, since the request was made with the same size. On the overlapped
      // path no other ending touches that buffer.
      std::memcpy(buffer, request->data.data(), bytesRead);
      return ReadResult::kOk;
    case Ending::kTimedOut:
      return ReadResult::kTimedOut;
    case Ending::kCancelled:
      return ReadResult::kCancelled;
    case Ending::kAbandoned:
      (void)request.release();  // the driver may still write into the record: never freed
      return ReadResult::kAbandoned;
    case Ending::kFailed:
      break;
  }
  return ReadResult::kFailed;
}

void Win32Machine::CancelIo(Handle file) {
  if (file == kInvalidHandle) return;
  {
    std::lock_guard lock(mutex_);
    auto found = overlappedFiles_.find(file);
    if (found != overlappedFiles_.end()) {
      // Done under the lock: a request must pass through forget, which takes the same lock, before
      // it can be freed. Requests started later have their own unset wake event.
      for (Request* request : found->second->inFlight) ::SetEvent(request->wake);
    }
  }
  ::CancelIoEx(AsHandle(file), nullptr);
}

bool Win32Machine::CloseHandle(Handle handle) {
  if (handle == kInvalidHandle) return false;
  {
    // Forgotten before the value goes back to the system, which may give it
    // to the next handle opened.
    std::lock_guard lock(mutex_);
    // A request still in Run holds its own reference to the entry's state, so its forget stays
    // valid.
    overlappedFiles_.erase(handle);
    // Interface sets share the Handle type but need their own closing call; the table tells which
    // kind this is.
    if (interfaceSets_.erase(handle) != 0) {
      return ::SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(handle)) != FALSE;
    }
  }
  return ::CloseHandle(AsHandle(handle)) != FALSE;
}

bool Win32Machine::DeviceIoControl(Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                                   std::uint32_t outSize, std::uint32_t& bytesReturned) {
  DWORD returned = 0;
  // One buffer serves as input and output, so the answer overwrites the request. A size of 0
  // passes null for that direction.
  const BOOL ok = ::DeviceIoControl(AsHandle(file), code, inSize ? buffer : nullptr, inSize,
                                    outSize ? buffer : nullptr, outSize, &returned, nullptr);
  bytesReturned = returned;
  return ok != FALSE;
}

std::uint64_t Win32Machine::TickCountMs() {
  return ::GetTickCount64();
}

Handle Win32Machine::OpenDeviceInterfaceSet(const Guid& interfaceClass) {
  const GUID guid = AsGuid(interfaceClass);
  HDEVINFO set = ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return kInvalidHandle;
  std::lock_guard lock(mutex_);
  // The class is remembered because each enumeration call must name it again.
  interfaceSets_[reinterpret_cast<Handle>(set)] = interfaceClass;
  return reinterpret_cast<Handle>(set);
}

// Callers count index up from 0 until kNoMore, which stands for any failure to enumerate. kFailed
// means an unknown set or an unreadable detail; path is written only with kOk.
EnumResult Win32Machine::DeviceInterfacePath(Handle set, std::uint32_t index, std::string& path) {
  GUID guid;
  {
    std::lock_guard lock(mutex_);
    auto found = interfaceSets_.find(set);
    if (found == interfaceSets_.end()) return EnumResult::kFailed;
    guid = AsGuid(found->second);
  }
  HDEVINFO info = reinterpret_cast<HDEVINFO>(set);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  if (!::SetupDiEnumDeviceInterfaces(info, nullptr, &guid, index, &data)) return EnumResult::kNoMore;
  // The first detail call has no buffer and is expected to fail; it only yields the size needed.
  DWORD required = 0;
  ::SetupDiGetDeviceInterfaceDetailA(info, &data, nullptr, 0, &required, nullptr);
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return EnumResult::kFailed;
  std::vector<char> buffer(required);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  // The size of the fixed structure, not of the buffer, or Windows rejects the call.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!::SetupDiGetDeviceInterfaceDetailA(info, &data, detail, required, nullptr, nullptr)) {
    return EnumResult::kFailed;
  }
  const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  // Bounded by the bytes behind the offset: with 100 required and an offset of 4, at most 96
  // characters are read.
  path.assign(detail->DevicePath, strnlen(detail->DevicePath, required - offset));
  return EnumResult::kOk;
}

long Win32Machine::RegOpenKey(RegKey parent, const std::string& subKey, RegKey& key) {
  HKEY opened = nullptr;
  const LONG result = ::RegOpenKeyA(AsKey(parent), subKey.c_str(), &opened);
  key = result == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : 0;
  return result;
}

// size goes in as the capacity of data and comes back as the value's size; on kErrorMoreData it is
// the size to retry with.
long Win32Machine::RegQueryValue(RegKey key, const std::string& name, std::uint32_t& type, void* data,
                                 std::uint32_t& size) {
  DWORD valueType = 0;
  DWORD valueSize = size;
  const LONG result =
      ::RegQueryValueExA(AsKey(key), name.c_str(), nullptr, &valueType, static_cast<BYTE*>(data), &valueSize);
  type = valueType;
  size = valueSize;
  return result;
}

long Win32Machine::RegEnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t size) {
  return ::RegEnumKeyA(AsKey(key), index, name, size);
}

long Win32Machine::RegCloseKey(RegKey key) {
  return ::RegCloseKey(AsKey(key));
}

// Drives C and D give "C:\" and "D:\", each with its terminator, and a result of 8; the final
// extra terminator is not counted. A buffer too small gives the size needed instead.
std::uint32_t Win32Machine::GetLogicalDriveStrings(std::uint32_t size, char* buffer) {
  return ::GetLogicalDriveStringsA(size, buffer);
}

Handle Win32Machine::RegisterDeviceNotification(WindowHandle recipient,
                                                const DevBroadcastDeviceInterface& filter) {
  DEV_BROADCAST_DEVICEINTERFACE_A native;
  static_assert(sizeof(native) == sizeof(filter));
  std::memcpy(&native, &filter, sizeof(native));
  HDEVNOTIFY notification =
      ::RegisterDeviceNotificationA(reinterpret_cast<HWND>(recipient), &native, DEVICE_NOTIFY_WINDOW_HANDLE);
  // Windows reports failure as null here, the seam as kInvalidHandle. The result is ended with
  // UnregisterDeviceNotification, not CloseHandle.
  return notification == nullptr ? kInvalidHandle : reinterpret_cast<Handle>(notification);
}

bool Win32Machine::UnregisterDeviceNotification(Handle notification) {
  return ::UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(notification)) != FALSE;
}

Handle Win32Machine::CreateEvent() {
  // Auto-reset and unsignalled at first: a successful wait consumes the signal, and several sets
  // before a wait count as one.
  HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event == nullptr ? kInvalidHandle : FromHandle(event);
}

bool Win32Machine::SetEvent(Handle event) {
  return ::SetEvent(AsHandle(event)) != FALSE;
}

WaitResult Win32Machine::WaitForSingleObject(Handle handle, std::uint32_t timeoutMs) {
  switch (::WaitForSingleObject(AsHandle(handle), timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

}  // namespace zentrel::platform::win32
