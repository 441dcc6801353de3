// The device-class lookups the scan runs for a port device: storage class and
// drive letter, printer queue, device description.
#include <string>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "usb/ClassLookups.h"
#include "usb/Device.h"
#include "usb/NodeKey.h"
#include "usb/RegistryRead.h"
#include "usb/Text.h"

namespace zentrel::usb {

using platform::kHkeyLocalMachine;
using platform::UniqueRegKey;

namespace {

constexpr const char* kNoDeviceDesc = "NoDeviceDesc";
constexpr const char* kEnumRoot = "SYSTEM\\CurrentControlSet\\Enum";

// Read limits in bytes.
constexpr std::uint32_t kStoragePrefixLimit = 120;
constexpr std::uint32_t kDescriptionLimit = 160;

}  // namespace

void ClassifyStorage(std::string& key, std::string& detail, ClassLookups& lookups) {
  if (key.size() < kKeyIdentity) return;
  const std::string* storagePath = lookups.StoragePath(ClassLookups::StorageClass::kCdrom, detail);
  if (storagePath != nullptr) {
    key[kKeyKind] = 'C';
  } else if ((storagePath = lookups.StoragePath(ClassLookups::StorageClass::kDisk, detail))) {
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
  if (const auto letter = lookups.MountedDrive(searchText)) key[kKeyDrive] = *letter;
  detail = ReadWholeValueText(instance.get(), "FriendlyName").value_or(kNoDeviceDesc);
}

void LookUpPrinter(std::string& key, std::string& detail, ClassLookups& lookups) {
  if (key.size() < kKeyIdentity) return;
  if (const std::string* queue = lookups.PrinterQueue(detail)) {
    key[kKeyKind] = 'P';
    detail = *queue;
    return;
  }
  key[kKeyService] = 'N';
  key[kKeyKind] = 'P';
  const std::string* description = lookups.PrinterInstanceDescription(detail);
  detail = description != nullptr ? std::string(DescriptionAfterSemicolon(*description)) : kNoDeviceDesc;
}

void ReadDeviceDescription(platform::RegKey deviceKey, std::string& detail) {
  const auto description = ReadValueText(deviceKey, "DeviceDesc", kDescriptionLimit);
  detail = description ? std::string(DescriptionAfterSemicolon(*description)) : kNoDeviceDesc;
}

}  // namespace zentrel::usb
