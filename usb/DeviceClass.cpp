// The device-class lookups the scan runs for a port device: storage class and
// drive letter, printer queue, device description.
#include <algorithm>
#include <optional>
#include <string>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "usb/Device.h"
#include "usb/NodeKey.h"
#include "usb/RegistryRead.h"
#include "usb/Text.h"

namespace zentrel::usb {

using platform::kHkeyLocalMachine;
using platform::machine;
using platform::UniqueRegKey;

namespace {

constexpr const char* kNoDeviceDesc = "NoDeviceDesc";
constexpr const char* kCdromEnum = "SYSTEM\\CurrentControlSet\\Services\\Cdrom\\Enum";
constexpr const char* kDiskEnum = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
constexpr const char* kEnumRoot = "SYSTEM\\CurrentControlSet\\Enum";
constexpr const char* kMountedDevices = "SYSTEM\\MountedDevices";
constexpr const char* kPrinters = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
constexpr const char* kUsbPrint = "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT";

// Read limits in bytes.
constexpr std::uint32_t kClassListValueLimit = 360;
constexpr std::uint32_t kStoragePrefixLimit = 120;
constexpr std::uint32_t kMountValueLimit = 360;
constexpr std::uint32_t kDescriptionLimit = 160;
constexpr std::uint32_t kInstanceIdLimit = 160;
// Subkey name lengths in characters; a longer name ends its enumeration.
constexpr std::uint32_t kPrinterNameChars = 67;
constexpr std::uint32_t kUsbPrintInstanceChars = 31;
// GetLogicalDriveStrings is asked with 120 bytes: room for all 26 letters.
constexpr std::uint32_t kDriveStringsBytes = 120;

// The instance path, in the class service's list of started devices, whose
// part after its last backslash equals `instanceId`. Windows writes the list
// without gaps, so it ends at the first missing number even when "Count"
// claims more: a damaged count cannot make this read four billion values.
std::optional<std::string> FindInClassList(const char* listKey, const std::string& instanceId) {
  UniqueRegKey list;
  if (!list.open(kHkeyLocalMachine, listKey)) return std::nullopt;
  const std::uint32_t count = ReadValueNumber(list.get(), "Count").value_or(0);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string bytes;
    const ValueRead read = ReadValueBytes(list.get(), std::to_string(i), kClassListValueLimit, bytes);
    if (read == ValueRead::kMissing) break;
    if (read != ValueRead::kRead) continue;
    const std::string_view path = TextOfValue(bytes);
    if (AfterLastBackslash(path) == instanceId) return std::string(path);
  }
  return std::nullopt;
}

// The letters of the logical drives, in the system's order.
std::string LogicalDriveLetters() {
  char buffer[kDriveStringsBytes + 1] = {};
  const std::uint32_t length = machine().GetLogicalDriveStrings(kDriveStringsBytes, buffer);
  if (length > kDriveStringsBytes) return {};  // did not fit: nothing was written
  return DriveLettersOf(std::string_view(buffer, length));
}

// The first drive whose mounted-devices value, as UTF-16 text, contains
// `searchText`.
std::optional<char> FindMountedDrive(const std::string& searchText) {
  UniqueRegKey mounted;
  if (!mounted.open(kHkeyLocalMachine, kMountedDevices)) return std::nullopt;
  for (const char letter : LogicalDriveLetters()) {
    std::string bytes;
    const std::string name = std::string("\\DosDevices\\") + letter + ":";
    if (ReadValueBytes(mounted.get(), name, kMountValueLimit, bytes) != ValueRead::kRead) continue;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (Utf16Contains({data, bytes.size()}, searchText)) return letter;
  }
  return std::nullopt;
}

// RegEnumKeyA by index into a buffer for `maxChars` characters; none when the
// enumeration ends or the name does not fit.
std::optional<std::string> SubkeyName(platform::RegKey key, std::uint32_t index, std::uint32_t maxChars) {
  std::string name(std::size_t{maxChars} + 1, '\0');
  if (machine().RegEnumKey(key, index, name.data(), maxChars + 1) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  name.resize(std::min(name.find('\0'), name.size()));
  return name;
}

// The name of the printer queue whose device instance id, in lower case,
// contains `deviceId`.
std::optional<std::string> FindPrinterQueue(const std::string& deviceId) {
  UniqueRegKey printers;
  if (!printers.open(kHkeyLocalMachine, kPrinters)) return std::nullopt;
  for (std::uint32_t i = 0;; ++i) {
    auto name = SubkeyName(printers.get(), i, kPrinterNameChars);
    if (!name) return std::nullopt;
    UniqueRegKey pnpData;
    if (!pnpData.open(kHkeyLocalMachine, std::string(kPrinters) + "\\" + *name + "\\PnPData")) continue;
    const auto instanceId = ReadValueText(pnpData.get(), "DeviceInstanceId", kInstanceIdLimit);
    if (instanceId && ToLowerAscii(*instanceId).find(deviceId) != std::string::npos) return name;
  }
}

// The description of the first USBPRINT instance whose name contains
// `deviceId` and that has one.
std::optional<std::string> FindPrinterInstanceDescription(const std::string& deviceId) {
  UniqueRegKey usbPrint;
  if (!usbPrint.open(kHkeyLocalMachine, kUsbPrint)) return std::nullopt;
  for (std::uint32_t d = 0;; ++d) {
    const auto deviceName = SubkeyName(usbPrint.get(), d, kPrinterNameChars);
    if (!deviceName) return std::nullopt;
    const std::string devicePath = std::string(kUsbPrint) + "\\" + *deviceName;
    UniqueRegKey device;
    if (!device.open(kHkeyLocalMachine, devicePath)) continue;
    for (std::uint32_t i = 0;; ++i) {
      const auto instanceName = SubkeyName(device.get(), i, kUsbPrintInstanceChars);
      if (!instanceName) break;
      if (instanceName->find(deviceId) == std::string::npos) continue;
      UniqueRegKey instance;
      if (!instance.open(kHkeyLocalMachine, devicePath + "\\" + *instanceName)) continue;
      if (auto description = ReadValueText(instance.get(), "DeviceDesc", kDescriptionLimit)) {
        return std::string(DescriptionAfterSemicolon(*description));
      }
    }
  }
}

}  // namespace

void ClassifyStorage(std::string& key, std::string& detail) {
  if (key.size() < kKeyIdentity) return;
  auto storagePath = FindInClassList(kCdromEnum, detail);
  if (storagePath) {
    key[kKeyKind] = 'C';
  } else if ((storagePath = FindInClassList(kDiskEnum, detail))) {
    key[kKeyKind] = 'D';
  } else {
    detail = kNoDeviceDesc;
    return;
  }
  UniqueRegKey instance;
  if (!instance.open(kHkeyLocalMachine, std::string(kEnumRoot) + "\\" + *storagePath)) return;
  // With a "ParentIdPrefix" the mount values name a child of the storage
  // device (its volume); without one they name the storage device itself.
  const auto childPrefix = ReadValueText(instance.get(), "ParentIdPrefix", kStoragePrefixLimit);
  const std::string searchText = childPrefix ? "#" + *childPrefix : JoinWithHash(*storagePath);
  if (const auto letter = FindMountedDrive(searchText)) key[kKeyDrive] = *letter;
  detail = ReadWholeValueText(instance.get(), "FriendlyName").value_or(kNoDeviceDesc);
}

void LookUpPrinter(std::string& key, std::string& detail) {
  if (key.size() < kKeyIdentity) return;
  if (auto queue = FindPrinterQueue(detail)) {
    key[kKeyKind] = 'P';
    detail = std::move(*queue);
    return;
  }
  key[kKeyService] = 'N';
  key[kKeyKind] = 'P';
  detail = FindPrinterInstanceDescription(detail).value_or(kNoDeviceDesc);
}

void ReadDeviceDescription(platform::RegKey deviceKey, std::string& detail) {
  const auto description = ReadValueText(deviceKey, "DeviceDesc", kDescriptionLimit);
  detail = description ? std::string(DescriptionAfterSemicolon(*description)) : kNoDeviceDesc;
}

}  // namespace zentrel::usb
