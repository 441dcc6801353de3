#include "usb/ClassLookups.h"

#include <algorithm>
#include <cstdint>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "usb/RegistryRead.h"
#include "usb/Text.h"

namespace zentrel::usb {
namespace {

using platform::kHkeyLocalMachine;
using platform::machine;
using platform::UniqueRegKey;

constexpr const char* kCdromEnum = "SYSTEM\\CurrentControlSet\\Services\\Cdrom\\Enum";
constexpr const char* kDiskEnum = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
constexpr const char* kMountedDevices = "SYSTEM\\MountedDevices";
constexpr const char* kPrinters = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
constexpr const char* kUsbPrint = "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT";

// Read limits in bytes.
constexpr std::uint32_t kClassListValueLimit = 360;
constexpr std::uint32_t kMountValueLimit = 360;
constexpr std::uint32_t kDescriptionLimit = 160;
constexpr std::uint32_t kInstanceIdLimit = 160;
// Subkey name lengths in characters; a longer name ends its enumeration.
constexpr std::uint32_t kPrinterNameChars = 67;
constexpr std::uint32_t kUsbPrintInstanceChars = 31;
// GetLogicalDriveStrings is asked with 120 bytes: room for all 26 letters.
constexpr std::uint32_t kDriveStringsBytes = 120;

// A class service's list of started devices. Windows writes the list
// without gaps, so it ends at the first missing number even when "Count"
// claims more: a damaged count cannot make this read four billion values.
std::unordered_map<std::string, std::string> ReadClassList(const char* listKey) {
  std::unordered_map<std::string, std::string> byInstanceId;
  UniqueRegKey list;
  if (!list.open(kHkeyLocalMachine, listKey)) return byInstanceId;
  const std::uint32_t count = ReadValueNumber(list.get(), "Count").value_or(0);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string bytes;
    const ValueRead read = ReadValueBytes(list.get(), std::to_string(i), kClassListValueLimit, bytes);
    if (read == ValueRead::kMissing) break;
    if (read != ValueRead::kRead) continue;
    const std::string_view path = TextOfValue(bytes);
    byInstanceId.emplace(std::string(AfterLastBackslash(path)), std::string(path));  // the first one stays
  }
  return byInstanceId;
}

// The letters of the logical drives, in the system's order.
std::string LogicalDriveLetters() {
  char buffer[kDriveStringsBytes + 1] = {};
  const std::uint32_t length = machine().GetLogicalDriveStrings(kDriveStringsBytes, buffer);
  if (length > kDriveStringsBytes) return {};  // did not fit: nothing was written
  return DriveLettersOf(std::string_view(buffer, length));
}

std::vector<std::pair<char, std::string>> ReadMountValues() {
  std::vector<std::pair<char, std::string>> values;
  UniqueRegKey mounted;
  if (!mounted.open(kHkeyLocalMachine, kMountedDevices)) return values;
  for (const char letter : LogicalDriveLetters()) {
    std::string bytes;
    const std::string name = std::string("\\DosDevices\\") + letter + ":";
    if (ReadValueBytes(mounted.get(), name, kMountValueLimit, bytes) == ValueRead::kRead) {
      values.emplace_back(letter, std::move(bytes));
    }
  }
  return values;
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

using Entry = ClassLookups::Entry;

// Every printer queue with its device instance id, in lower case.
std::vector<Entry> ReadPrinterQueues() {
  std::vector<Entry> queues;
  UniqueRegKey printers;
  if (!printers.open(kHkeyLocalMachine, kPrinters)) return queues;
  for (std::uint32_t i = 0;; ++i) {
    auto name = SubkeyName(printers.get(), i, kPrinterNameChars);
    if (!name) return queues;
    UniqueRegKey pnpData;
    if (!pnpData.open(kHkeyLocalMachine, std::string(kPrinters) + "\\" + *name + "\\PnPData")) continue;
    if (const auto instanceId = ReadValueText(pnpData.get(), "DeviceInstanceId", kInstanceIdLimit)) {
      queues.push_back({std::move(*name), ToLowerAscii(*instanceId)});
    }
  }
}

// Every USB printer instance that has a description, with it.
std::vector<Entry> ReadPrinterInstances() {
  std::vector<Entry> instances;
  UniqueRegKey usbPrint;
  if (!usbPrint.open(kHkeyLocalMachine, kUsbPrint)) return instances;
  for (std::uint32_t d = 0;; ++d) {
    const auto deviceName = SubkeyName(usbPrint.get(), d, kPrinterNameChars);
    if (!deviceName) return instances;
    const std::string devicePath = std::string(kUsbPrint) + "\\" + *deviceName;
    UniqueRegKey device;
    if (!device.open(kHkeyLocalMachine, devicePath)) continue;
    for (std::uint32_t i = 0;; ++i) {
      auto instanceName = SubkeyName(device.get(), i, kUsbPrintInstanceChars);
      if (!instanceName) break;
      UniqueRegKey instance;
      if (!instance.open(kHkeyLocalMachine, devicePath + "\\" + *instanceName)) continue;
      if (auto description = ReadValueText(instance.get(), "DeviceDesc", kDescriptionLimit)) {
        instances.push_back({std::move(*instanceName), std::move(*description)});
      }
    }
  }
}

}  // namespace

const std::string* ClassLookups::StoragePath(StorageClass storageClass, const std::string& instanceId) {
  std::optional<ClassList>& list = storageClass == StorageClass::kCdrom ? cdromList_ : diskList_;
  if (!list) list = ReadClassList(storageClass == StorageClass::kCdrom ? kCdromEnum : kDiskEnum);
  const auto found = list->find(instanceId);
  return found == list->end() ? nullptr : &found->second;
}

std::optional<char> ClassLookups::MountedDrive(const std::string& searchText) {
  if (!mountValues_) mountValues_ = ReadMountValues();
  for (const auto& [letter, bytes] : *mountValues_) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (Utf16Contains({data, bytes.size()}, searchText)) return letter;
  }
  return std::nullopt;
}

const std::string* ClassLookups::PrinterQueue(const std::string& deviceId) {
  if (!printerQueues_) printerQueues_ = ReadPrinterQueues();
  for (const Entry& queue : *printerQueues_) {
    if (queue.text.find(deviceId) != std::string::npos) return &queue.name;
  }
  return nullptr;
}

const std::string* ClassLookups::PrinterInstanceDescription(const std::string& deviceId) {
  if (!printerInstances_) printerInstances_ = ReadPrinterInstances();
  for (const Entry& instance : *printerInstances_) {
    if (instance.name.find(deviceId) != std::string::npos) return &instance.text;
  }
  return nullptr;
}

}  // namespace zentrel::usb
