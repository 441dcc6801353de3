// The simulated registry under HKEY_LOCAL_MACHINE: a tree of keys whose names
// compare without regard to letter case, as on Windows, holding values of raw
// bytes. Reads keep the contracts of RegOpenKeyA, RegQueryValueExA and
// RegEnumKeyA: a value comes back exactly as stored (a string may lack its
// NUL), a value longer than the buffer gives ERROR_MORE_DATA with its length,
// and a subkey name that does not fit gives ERROR_MORE_DATA.
//
// Not thread-safe: UsbMachine guards it with its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace zentrel::sim {

class SimRegistry {
 public:
  SimRegistry();
  ~SimRegistry();

  // --- Writing (paths under HKEY_LOCAL_MACHINE, backslash-separated) ---------
  // Creates the key and its parents (empty parts of the path are passed
  // over); keys are never deleted, like the Enum
  // keys Windows keeps for unplugged devices.
  void CreateKey(std::string_view path);
  void SetValue(std::string_view path, std::string_view name, std::uint32_t type, std::string_view bytes);
  // REG_SZ with its terminating NUL, as Windows normally stores it.
  void SetString(std::string_view path, std::string_view name, std::string_view text);
  // REG_SZ stored without a terminating NUL, as a careless writer leaves it.
  void SetStringWithoutNul(std::string_view path, std::string_view name, std::string_view text);
  void SetDword(std::string_view path, std::string_view name, std::uint32_t value);
  // REG_BINARY holding `text` as UTF-16LE, without a NUL (mounted devices).
  void SetUtf16(std::string_view path, std::string_view name, std::string_view text);
  // Removes every value of the key (it must exist).
  void ClearValues(std::string_view path);

  // --- Reading, with the contracts of platform::Machine ---------------------
  long OpenKey(platform::RegKey parent, std::string_view subKey, platform::RegKey& key);
  long QueryValue(platform::RegKey key, std::string_view name, std::uint32_t& type, void* data,
                  std::uint32_t& size) const;
  long EnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) const;
  long CloseKey(platform::RegKey key);
  // Keys opened and not yet closed, for tests that check nothing leaks.
  std::size_t OpenKeyCount() const;

 private:
  struct Key;
  const Key* Find(const Key& from, std::string_view path) const;
  Key& Create(std::string_view path);
  const Key* KeyOf(platform::RegKey handle) const;

  std::unique_ptr<Key> root_;
  std::map<platform::RegKey, const Key*> open_;
  platform::RegKey nextHandle_ = 0x1000;
};

}  // namespace zentrel::sim
