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

GUID AsGuid(const Guid& g) {
  GUID out;
  static_assert(sizeof(out) == sizeof(g));
  std::memcpy(&out, &g, sizeof(out));
  return out;
}

// Waits for an overlapped request; on time-out cancels it and then waits for
// the cancellation to complete, because until then the request still owns
// the caller's buffer.
ReadResult FinishOverlapped(HANDLE file, OVERLAPPED& overlapped, DWORD timeoutMs, std::uint32_t& bytes) {
  DWORD transferred = 0;
  const DWORD wait = ::WaitForSingleObject(overlapped.hEvent, timeoutMs);
  if (wait != WAIT_OBJECT_0) ::CancelIoEx(file, &overlapped);
  const BOOL ok = ::GetOverlappedResult(file, &overlapped, &transferred, TRUE);
  bytes = transferred;
  if (ok) return ReadResult::kOk;
  if (::GetLastError() == ERROR_OPERATION_ABORTED) {
    return wait == WAIT_OBJECT_0 ? ReadResult::kCancelled : ReadResult::kTimedOut;
  }
  return ReadResult::kFailed;
}

// An overlapped request with its own event.
struct OverlappedRequest {
  OVERLAPPED overlapped{};
  OverlappedRequest() { overlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~OverlappedRequest() {
    if (overlapped.hEvent != nullptr) ::CloseHandle(overlapped.hEvent);
  }
  OverlappedRequest(const OverlappedRequest&) = delete;
  OverlappedRequest& operator=(const OverlappedRequest&) = delete;
};

// The longest a channel write may take before it is cancelled.
constexpr DWORD kWriteTimeoutMs = 2000;

}  // namespace

bool Win32Machine::IsOverlapped(Handle file) {
  std::lock_guard lock(mutex_);
  return overlappedFiles_.count(file) != 0;
}

Handle Win32Machine::CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t flags) {
  const DWORD attributes = (flags & kOpenOverlapped) ? FILE_FLAG_OVERLAPPED : 0;
  HANDLE file = ::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidHandle;
  if (attributes != 0) {
    std::lock_guard lock(mutex_);
    overlappedFiles_.insert(FromHandle(file));
  }
  return FromHandle(file);
}

bool Win32Machine::WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t& bytesWritten) {
  bytesWritten = 0;
  if (file == kInvalidHandle) return false;
  if (!IsOverlapped(file)) {
    DWORD written = 0;
    const BOOL ok = ::WriteFile(AsHandle(file), data, size, &written, nullptr);
    bytesWritten = written;
    return ok != FALSE;
  }
  OverlappedRequest request;
  if (request.overlapped.hEvent == nullptr) return false;
  if (!::WriteFile(AsHandle(file), data, size, nullptr, &request.overlapped) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return FinishOverlapped(AsHandle(file), request.overlapped, kWriteTimeoutMs, bytesWritten) ==
         ReadResult::kOk;
}

ReadResult Win32Machine::ReadFile(Handle file, void* buffer, std::uint32_t size, std::uint32_t& bytesRead,
                                  std::uint32_t timeoutMs) {
  bytesRead = 0;
  if (file == kInvalidHandle) return ReadResult::kFailed;
  if (!IsOverlapped(file)) {
    DWORD read = 0;
    const BOOL ok = ::ReadFile(AsHandle(file), buffer, size, &read, nullptr);
    bytesRead = read;
    return ok ? ReadResult::kOk : ReadResult::kFailed;
  }
  OverlappedRequest request;
  if (request.overlapped.hEvent == nullptr) return ReadResult::kFailed;
  if (!::ReadFile(AsHandle(file), buffer, size, nullptr, &request.overlapped) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    return ReadResult::kFailed;
  }
  return FinishOverlapped(AsHandle(file), request.overlapped, timeoutMs, bytesRead);
}

void Win32Machine::CancelIo(Handle file) {
  if (file != kInvalidHandle) ::CancelIoEx(AsHandle(file), nullptr);
}

bool Win32Machine::CloseHandle(Handle handle) {
  if (handle == kInvalidHandle) return false;
  {
    std::lock_guard lock(mutex_);
    overlappedFiles_.erase(handle);
    if (interfaceSets_.erase(handle) != 0) {
      return ::SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(handle)) != FALSE;
    }
  }
  return ::CloseHandle(AsHandle(handle)) != FALSE;
}

bool Win32Machine::DeviceIoControl(Handle file, std::uint32_t code, void* buffer, std::uint32_t inSize,
                                   std::uint32_t outSize, std::uint32_t& bytesReturned) {
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(AsHandle(file), code, inSize ? buffer : nullptr, inSize,
                                    outSize ? buffer : nullptr, outSize, &returned, nullptr);
  bytesReturned = returned;
  return ok != FALSE;
}

Handle Win32Machine::OpenDeviceInterfaceSet(const Guid& interfaceClass) {
  const GUID guid = AsGuid(interfaceClass);
  HDEVINFO set = ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return kInvalidHandle;
  std::lock_guard lock(mutex_);
  interfaceSets_[reinterpret_cast<Handle>(set)] = interfaceClass;
  return reinterpret_cast<Handle>(set);
}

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
  DWORD required = 0;
  ::SetupDiGetDeviceInterfaceDetailA(info, &data, nullptr, 0, &required, nullptr);
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return EnumResult::kFailed;
  std::vector<char> buffer(required);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!::SetupDiGetDeviceInterfaceDetailA(info, &data, detail, required, nullptr, nullptr)) {
    return EnumResult::kFailed;
  }
  const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  path.assign(detail->DevicePath, strnlen(detail->DevicePath, required - offset));
  return EnumResult::kOk;
}

long Win32Machine::RegOpenKey(RegKey parent, const std::string& subKey, RegKey& key) {
  HKEY opened = nullptr;
  const LONG result = ::RegOpenKeyA(AsKey(parent), subKey.c_str(), &opened);
  key = result == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : 0;
  return result;
}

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
  return notification == nullptr ? kInvalidHandle : reinterpret_cast<Handle>(notification);
}

bool Win32Machine::UnregisterDeviceNotification(Handle notification) {
  return ::UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(notification)) != FALSE;
}

Handle Win32Machine::CreateEvent() {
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
