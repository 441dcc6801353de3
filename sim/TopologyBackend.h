// The registry, device-interface and drive-list side of the simulated
// machine, as SimMachine asks for it. sim::UsbMachine implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace zentrel::sim {

class TopologyBackend {
 public:
  virtual ~TopologyBackend() = default;

  // The device paths of the present interfaces of one class, in enumeration
  // order, or nullopt when the set cannot be opened. An entry without a value
  // is an interface whose path cannot be obtained.
  virtual std::optional<std::vector<std::optional<std::string>>> InterfacePaths(
      const platform::Guid& interfaceClass) = 0;

  // Registry reads, with the contracts of platform::Machine. Keys are this
  // backend's own numbers; platform::kHkeyLocalMachine is the root.
  virtual long RegOpenKey(platform::RegKey parent, const std::string& subKey, platform::RegKey& key) = 0;
  virtual long RegQueryValue(platform::RegKey key, const std::string& name, std::uint32_t& type, void* data,
                             std::uint32_t& size) = 0;
  virtual long RegEnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) = 0;
  virtual long RegCloseKey(platform::RegKey key) = 0;
  // Keys opened and not yet closed, for tests that check nothing leaks.
  virtual std::size_t OpenKeyCount() const = 0;

  // The letters of the logical drives, in order ("CE" for C: and E:).
  virtual std::string DriveLetters() = 0;
};

}  // namespace zentrel::sim
