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
#include <deque>
#include <functional>
#include <map>
#include <memory_resource>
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
  // Takes the registry back to empty, as a new one; it keeps its memory for
  // what is written next.
  void Clear();

  // --- Reading, with the contracts of platform::Machine ---------------------
  long OpenKey(platform::RegKey parent, std::string_view subKey, platform::RegKey& key);
  long QueryValue(platform::RegKey key, std::string_view name, std::uint32_t& type, void* data,
                  std::uint32_t& size) const;
  long EnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) const;
  long CloseKey(platform::RegKey key);
  // Keys opened and not yet closed, for tests that check nothing leaks.
  std::size_t OpenKeyCount() const;

 private:
  struct Key {
    using allocator_type = std::pmr::polymorphic_allocator<>;
    struct Value {
      std::uint32_t type;
      std::pmr::string bytes;
    };
    explicit Key(const allocator_type& memory) : name(memory), subkeys(memory), values(memory) {}
    std::pmr::string name;
    // By folded name, so enumeration runs in the registry's sorted order.
    std::pmr::map<std::pmr::string, Key*, std::less<>> subkeys;
    std::pmr::map<std::pmr::string, Value, std::less<>> values;
  };
  void Store(std::string_view path, std::string_view name, std::uint32_t type, std::pmr::string bytes);
  std::pmr::string Bytes(std::size_t size);  // NULs, in the pool
  const Key* Find(const Key& from, std::string_view path) const;
  Key& Create(std::string_view path);
  const Key* KeyOf(platform::RegKey handle) const;

  // Every key, name and value lives in this pool, which keeps what the
  // registry frees for its next writes: a machine is built and torn down
  // thousands of times in a fuzzing run, and allocations from the pool cost
  // far less than from the heap of a sanitizer build.
  std::pmr::unsynchronized_pool_resource memory_;
  std::pmr::deque<Key> keys_{&memory_};  // keys are never removed; the first is the root
  std::pmr::map<platform::RegKey, const Key*> open_{&memory_};
  // Writes come in runs to one key: the last key written, by its path.
  std::pmr::string lastPath_{&memory_};
  Key* lastKey_ = nullptr;
  static constexpr platform::RegKey kFirstHandle = 0x1000;
  platform::RegKey nextHandle_ = kFirstHandle;
};

}  // namespace zentrel::sim
