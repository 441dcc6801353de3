/*
 * Keeps a tree of keys in memory and serves it through numeric handles. The setters walk from the
 * root with Create, adding what is missing, while OpenKey walks with Find and adds nothing. An
 * opened key is recorded in open_ as a plain pointer into the tree, which KeyOf looks up for the
 * later query and enumeration calls. Those pointers hold because keys are owned through unique_ptr
 * and are not removed while the registry lives. Names are folded to lower case for lookup, with
 * the given spelling kept beside them.
 */
#include "sim/Registry.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/AsciiCase.h"

namespace zentrel::sim {

namespace {

constexpr long kErrorInvalidHandle = 6;

// The names of a backslash-separated path; none when a part is empty.
std::optional<std::vector<std::string_view>> PartsOf(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.empty()) return parts;
  for (;;) {
    const std::size_t slash = path.find('\\');
    const std::string_view part = path.substr(0, slash);
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

struct SimRegistry::Key {
  struct Value {
    std::string name;
    std::uint32_t type;
    std::string bytes;
  };
  // The spelling used when the key was first created, which EnumKey returns; a later Create in
  // other letter case leaves it alone.
  std::string name;
  // By folded name, so enumeration runs in the registry's sorted order.
  std::map<std::string, std::unique_ptr<Key>> subkeys;
  std::map<std::string, Value> values;
};

SimRegistry::SimRegistry() : root_(std::make_unique<Key>()) {}
// Defined here because destroying root_ needs the complete Key type, which the header only
// declares.
SimRegistry::~SimRegistry() = default;

// Null covers both a malformed path and a missing key, so OpenKey reports the two alike.
const SimRegistry::Key* SimRegistry::Find(const Key& from, std::string_view path) const {
  const auto parts = PartsOf(path);
  if (!parts) return nullptr;
  const Key* key = &from;
  for (std::string_view part : *parts) {
    auto found = key->subkeys.find(platform::ToLowerAscii(part));
    if (found == key->subkeys.end()) return nullptr;
    key = found->second.get();
  }
  return key;
}

SimRegistry::Key& SimRegistry::Create(std::string_view path) {
  Key* key = root_.get();
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string_view part = path.substr(0, slash);
    // The last part has no backslash after it, so the whole path is consumed; npos + 1 would wrap
    // to 0 and the loop would not end.
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty()) continue;
    auto& slot = key->subkeys[platform::ToLowerAscii(part)];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = std::string(part);
    }
    key = slot.get();
  }
  return *key;
}

void SimRegistry::CreateKey(std::string_view path) {
  Create(path);
}

void SimRegistry::SetValue(std::string_view path, std::string_view name, std::uint32_t type,
                           std::string_view bytes) {
  // An existing value is replaced whole: type, bytes and the spelling of its name.
  Create(path).values[platform::ToLowerAscii(name)] = Key::Value{std::string(name), type, std::string(bytes)};
}

void SimRegistry::SetString(std::string_view path, std::string_view name, std::string_view text) {
  SetValue(path, name, platform::kRegSz, std::string(text) + '\0');
}

void SimRegistry::SetStringWithoutNul(std::string_view path, std::string_view name, std::string_view text) {
  SetValue(path, name, platform::kRegSz, text);
}

void SimRegistry::SetDword(std::string_view path, std::string_view name, std::uint32_t value) {
  std::string bytes(4, '\0');
  // Lowest byte first, whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  SetValue(path, name, platform::kRegDword, bytes);
}

void SimRegistry::SetUtf16(std::string_view path, std::string_view name, std::string_view text) {
  std::string bytes;
  // Each char becomes one two-byte unit with a zero high byte, so "AB" is stored as 41 00 42 00.
  // This matches UTF-16LE for ASCII text.
  for (char c : text) {
    bytes += c;
    bytes += '\0';
  }
  SetValue(path, name, platform::kRegBinary, bytes);
}

void SimRegistry::ClearValues(std::string_view path) {
  // Subkeys stay, and handles open on the key remain valid.
  Create(path).values.clear();
}

const SimRegistry::Key* SimRegistry::KeyOf(platform::RegKey handle) const {
  // The root handle works without being opened, so it is absent from open_ and from OpenKeyCount.
  if (handle == platform::kHkeyLocalMachine) return root_.get();
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr : found->second;
}

long SimRegistry::OpenKey(platform::RegKey parent, std::string_view subKey, platform::RegKey& key) {
  // Zeroed first, so a failed open leaves no old handle in the caller's variable.
  key = 0;
  const Key* from = KeyOf(parent);
  if (from == nullptr) return kErrorInvalidHandle;
  const Key* found = Find(*from, subKey);
  if (found == nullptr) return platform::kErrorFileNotFound;
  key = nextHandle_;
  // Handles run 0x1000, 0x1004 and so on. Opening one key twice gives two handles, each needing
  // its own close.
  nextHandle_ += 4;
  open_.emplace(key, found);
  return platform::kErrorSuccess;
}

long SimRegistry::QueryValue(platform::RegKey key, std::string_view name, std::uint32_t& type, void* data,
                             std::uint32_t& size) const {
  const Key* from = KeyOf(key);
  if (from == nullptr) return kErrorInvalidHandle;
  auto found = from->values.find(platform::ToLowerAscii(name));
  if (found == from->values.end()) return platform::kErrorFileNotFound;
  const Key::Value& value = found->second;
  // Set before the length checks, so the caller learns the type even from a size query or a short
  // buffer.
  type = value.type;
  const auto length = static_cast<std::uint32_t>(value.bytes.size());
  if (data == nullptr) {
    size = length;
    return platform::kErrorSuccess;
  }
  // A 10-byte value with a 4-byte buffer copies nothing and sets size to 10, so the caller can
  // retry with enough room.
  if (length > size) {
    size = length;
    return platform::kErrorMoreData;
  }
  std::memcpy(data, value.bytes.data(), length);
  size = length;
  return platform::kErrorSuccess;
}

long SimRegistry::EnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) const {
  const Key* from = KeyOf(key);
  if (from == nullptr) return kErrorInvalidHandle;
  if (index >= from->subkeys.size()) return platform::kErrorNoMoreItems;
  auto entry = from->subkeys.begin();
  // The index counts in folded-name order, so a key created during an enumeration can shift the
  // entries after it.
  std::advance(entry, index);
  const std::string& subkeyName = entry->second->name;
  // The terminating NUL must fit too: a 7-character name needs a size of 8.
  if (subkeyName.size() + 1 > size) return platform::kErrorMoreData;
  std::memcpy(name, subkeyName.c_str(), subkeyName.size() + 1);
  return platform::kErrorSuccess;
}

long SimRegistry::CloseKey(platform::RegKey key) {
  // Only the handle goes; the key stays in the tree. Closing the same handle again gives
  // kErrorInvalidHandle.
  return open_.erase(key) != 0 ? platform::kErrorSuccess : kErrorInvalidHandle;
}

std::size_t SimRegistry::OpenKeyCount() const {
  return open_.size();
}

}  // namespace zentrel::sim
