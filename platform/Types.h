// Basic types of the platform seam. Nothing above platform/ and ui/ includes a
// Windows header; these are our own names for the few Windows values the logic
// passes through the seam.
#pragma once

#include <cstdint>

namespace zentrel::platform {

// A system handle. The invalid value has all bits set, as on Windows; every
// handle is tested against it before it is used or closed.
using Handle = std::uintptr_t;
inline constexpr Handle kInvalidHandle = ~Handle{0};

// A window handle (HWND). 0 means none.
using WindowHandle = std::uintptr_t;

// An open registry key (HKEY). 0 means none.
using RegKey = std::uintptr_t;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002u;

// Access rights and sharing modes for CreateFile, with Windows' values.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kShareRead = 0x1u;
inline constexpr std::uint32_t kShareWrite = 0x2u;
inline constexpr std::uint32_t kShareDelete = 0x4u;

// System error codes (results of the registry reads, and Machine::LastError
// after a failed open), with Windows' values.
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorPathNotFound = 3;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorSharingViolation = 32;
inline constexpr long kErrorMoreData = 234;
inline constexpr long kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// Control codes used with DeviceIoControl, with Windows' values.
inline constexpr std::uint32_t kIoctlStorageEjectMedia = 0x002D4808u;
inline constexpr std::uint32_t kIoctlStorageLoadMedia = 0x002D480Cu;
inline constexpr std::uint32_t kIoctlUsbGetNodeInformation = 0x00220408u;
inline constexpr std::uint32_t kIoctlUsbGetNodeConnectionInformation = 0x0022040Cu;
inline constexpr std::uint32_t kIoctlUsbGetDescriptorFromNodeConnection = 0x00220410u;

// Window messages and device-change codes, with Windows' values.
inline constexpr std::uint32_t kWmClose = 0x0010u;
inline constexpr std::uint32_t kWmDeviceChange = 0x0219u;
inline constexpr std::uint32_t kWmApp = 0x8000u;
inline constexpr std::uintptr_t kDbtDeviceArrival = 0x8000u;
inline constexpr std::uintptr_t kDbtDeviceRemoveComplete = 0x8004u;
inline constexpr std::uintptr_t kDbtDevNodesChanged = 0x0007u;
inline constexpr std::uint32_t kDbtDevtypDeviceInterface = 5;

// A GUID, laid out as Windows lays it out.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16);

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: USB devices.
inline constexpr Guid kGuidDevInterfaceUsbDevice{
    0xA5DCBF10u, 0x6530u, 0x11D2u, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// {F18A0E88-C30C-11D0-8815-00A0C906BED8}: USB hubs.
inline constexpr Guid kGuidDevInterfaceUsbHub{
    0xF18A0E88u, 0xC30Cu, 0x11D0u, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

}  // namespace zentrel::platform
