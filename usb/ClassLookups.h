// The registry lists that the device-class lookups of a scan search: the
// storage class services' lists of started devices, the drives' mount
// values, the printer queues and the USB printer instances. Each list is
// read when a lookup first needs it and kept for the rest of the scan, so a
// scan reads each list once however many devices it classifies: its cost
// grows with the machine, not with the machine squared. One object per scan;
// the scan runs under the discovery lock, so it needs no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zentrel::usb {

class ClassLookups {
 public:
  enum class StorageClass { kCdrom, kDisk };
  // A registry name and the text the lookups search by or hand out.
  struct Entry {
    std::string name;
    std::string text;
  };

  // The instance path, in the class service's list of started devices, whose
  // part after its last backslash is `instanceId` (the first such entry).
  const std::string* StoragePath(StorageClass storageClass, const std::string& instanceId);
  // The first drive, in the system's order, whose mount value as UTF-16
  // text contains `searchText`.
  std::optional<char> MountedDrive(const std::string& searchText);
  // The first printer queue whose device instance id, in lower case,
  // contains `deviceId`.
  const std::string* PrinterQueue(const std::string& deviceId);
  // The description of the first USB printer instance whose name contains
  // `deviceId` and that has one.
  const std::string* PrinterInstanceDescription(const std::string& deviceId);

 private:
  using ClassList = std::unordered_map<std::string, std::string>;  // instance id to path

  std::optional<ClassList> cdromList_;
  std::optional<ClassList> diskList_;
  std::optional<std::vector<std::pair<char, std::string>>> mountValues_;  // letter, value bytes
  std::optional<std::vector<Entry>> printerQueues_;                       // queue, instance id
  std::optional<std::vector<Entry>> printerInstances_;                    // instance, description
};

}  // namespace zentrel::usb
