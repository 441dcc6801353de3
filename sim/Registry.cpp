/*
 * Keeps a registry tree in memory that is filled by path and read through handles, with
 * Windows-style error codes. The setters build a value's raw bytes and pass them to Store, which
 * gets its key from Create, and that makes missing keys on the way. Reading starts with OpenKey,
 * which walks the tree with Find and hands out a number; QueryValue and EnumKey turn the number
 * back into a key through KeyOf. Names are looked up in folded form, so ASCII letter case doesn't
 * matter. Nothing here takes a lock.
 */
#include "sim/Registry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/AsciiCase.h"

namespace zentrel::sim {

namespace {

constexpr long kErrorInvalidHandle = 6;

// A name in its folded form, by which the registry keys its maps. A name of
// usual length is folded into the object itself: a lookup costs no
// allocation.
class Folded {
 public:
  explicit Folded(std::string_view name) {
    // A name of 128 bytes still fits in place; one of 129 goes to long_.
    if (name.size() <= sizeof(inPlace_)) {
      std::transform(name.begin(), name.end(), inPlace_, [](char c) { return platform::ToLowerAscii(c); });
      view_ = std::string_view(inPlace_, name.size());
    } else {
      long_ = platform::ToLowerAscii(name);
      view_ = long_;
    }
  }
  // view_ points into this object's own storage, so a copied view would refer to the characters of
  // the original.
  Folded(const Folded&) = delete;
  Folded& operator=(const Folded&) = delete;
  std::string_view view() const { return view_; }

 private:
  char inPlace_[128];
  std::string long_;
  std::string_view view_;
};

}  // namespace

SimRegistry::SimRegistry() {
  // The first element is the root, which KeyOf and Create reach as keys_.front(). Subkey maps,
  // open handles and lastKey_ hold plain pointers to the elements, so keys_ must not move them as
  // it grows.
  keys_.emplace_back();
}
SimRegistry::~SimRegistry() = default;

std::pmr::string SimRegistry::Bytes(std::size_t size) {
  return std::pmr::string(size, '\0', &memory_);
}

// None when a part of the path is empty.
const SimRegistry::Key* SimRegistry::Find(const Key& from, std::string_view path) const {
  const Key* key = &from;
  // An empty path names the starting key itself. In a longer path an empty part is a miss: "A\"
  // finds A, then fails on what follows the backslash.
  if (path.empty()) return key;
  for (;;) {
    const std::size_t slash = path.find('\\');
    const std::string_view part = path.substr(0, slash);
    if (part.empty()) return nullptr;
    auto found = key->subkeys.find(Folded(part).view());
    if (found == key->subkeys.end()) return nullptr;
    key = found->second;
    if (slash == std::string_view::npos) return key;
    path.remove_prefix(slash + 1);
  }
}

SimRegistry::Key& SimRegistry::Create(std::string_view path) {
  // Setting several values on one key in a row walks the path only once. The comparison is exact,
  // so another casing of the path walks again and reaches the same key. The pointer stays valid
  // because keys are removed only by Clear, which resets it.
  if (lastKey_ != nullptr && path == lastPath_) return *lastKey_;
  lastPath_ = path;
  Key* key = &keys_.front();
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    // Leading, doubled and trailing backslashes are skipped here, whereas Find returns null for
    // them.
    if (part.empty()) continue;
    const Folded folded(part);
    auto found = key->subkeys.find(folded.view());
    if (found == key->subkeys.end()) {
      Key& created = keys_.emplace_back();
      // The spelling of the first creation is kept for EnumKey to report; the map entry has the
      // folded one.
      created.name = part;
      found = key->subkeys.emplace(folded.view(), &created).first;
    }
    key = found->second;
  }
  lastKey_ = key;
  return *key;
}

void SimRegistry::CreateKey(std::string_view path) {
  Create(path);
}

void SimRegistry::Store(std::string_view path, std::string_view name, std::uint32_t type,
                        std::pmr::string bytes) {
  auto& values = Create(path).values;
  const Folded folded(name);
  auto found = values.find(folded.view());
  if (found == values.end()) {
    values.emplace(folded.view(), Key::Value{type, std::move(bytes)});
  } else {
    // Setting a value again replaces its type along with its bytes.
    found->second = Key::Value{type, std::move(bytes)};
  }
}

void SimRegistry::SetValue(std::string_view path, std::string_view name, std::uint32_t type,
                           std::string_view bytes) {
  Store(path, name, type, std::pmr::string(bytes, &memory_));
}

void SimRegistry::SetString(std::string_view path, std::string_view name, std::string_view text) {
  // Bytes fills the string with NULs, so the extra byte is the terminator: "abc" is stored as 4
  // bytes.
  std::pmr::string bytes = Bytes(text.size() + 1);
  text.copy(bytes.data(), text.size());
  Store(path, name, platform::kRegSz, std::move(bytes));
}

void SimRegistry::SetStringWithoutNul(std::string_view path, std::string_view name, std::string_view text) {
  SetValue(path, name, platform::kRegSz, text);
}

void SimRegistry::SetDword(std::string_view path, std::string_view name, std::uint32_t value) {
  std::pmr::string bytes = Bytes(4);
  // The lowest byte goes first: 0x0611 is stored as 11 06 00 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  Store(path, name, platform::kRegDword, std::move(bytes));
}

void SimRegistry::SetUtf16(std::string_view path, std::string_view name, std::string_view text) {
  std::pmr::string bytes = Bytes(2 * text.size());
  // Each input byte becomes the low half of a two-byte unit whose high half stays 0, so ASCII text
  // comes out right but UTF-8 sequences are not decoded. "E:" gives 45 00 3A 00, with no
  // terminator.
  for (std::size_t i = 0; i < text.size(); ++i) bytes[2 * i] = text[i];
  Store(path, name, platform::kRegBinary, std::move(bytes));
}

void SimRegistry::ClearValues(std::string_view path) {
  // Subkeys stay, and a key that did not exist is created empty.
  Create(path).values.clear();
}

void SimRegistry::Clear() {
  // The cached key and the open handles must go along with the keys they point to. Handle numbers
  // start over, so a handle from before must not be used again: its number may come to stand for
  // another key.
  lastKey_ = nullptr;
  lastPath_.clear();
  open_.clear();
  nextHandle_ = kFirstHandle;
  keys_.clear();
  keys_.emplace_back();
}

const SimRegistry::Key* SimRegistry::KeyOf(platform::RegKey handle) const {
  // The predefined root handle has no entry in open_, so OpenKeyCount does not count it.
  if (handle == platform::kHkeyLocalMachine) return &keys_.front();
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr : found->second;
}

long SimRegistry::OpenKey(platform::RegKey parent, std::string_view subKey, platform::RegKey& key) {
  key = 0;
  const Key* from = KeyOf(parent);
  if (from == nullptr) return kErrorInvalidHandle;
  const Key* found = Find(*from, subKey);
  if (found == nullptr) return platform::kErrorFileNotFound;
  // Each opening gets a number of its own, even for a key that is already open, and so needs its
  // own CloseKey.
  key = nextHandle_;
  nextHandle_ += 4;
  open_.emplace(key, found);
  return platform::kErrorSuccess;
}

long SimRegistry::QueryValue(platform::RegKey key, std::string_view name, std::uint32_t& type, void* data,
                             std::uint32_t& size) const {
  const Key* from = KeyOf(key);
  if (from == nullptr) return kErrorInvalidHandle;
  auto found = from->values.find(Folded(name).view());
  if (found == from->values.end()) return platform::kErrorFileNotFound;
  const Key::Value& value = found->second;
  type = value.type;
  const auto length = static_cast<std::uint32_t>(value.bytes.size());
  if (data == nullptr) {
    size = length;
    return platform::kErrorSuccess;
  }
  // A buffer of exactly the value's length is enough. For a 4-byte value and a size of 3, the
  // caller gets kErrorMoreData with size set to 4 and type filled in, and the buffer is untouched.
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
  std::advance(entry, index);
  const std::pmr::string& subkeyName = entry->second->name;
  // The size must leave room for the NUL: a name of 5 characters needs 6. Otherwise nothing is
  // written.
  if (subkeyName.size() + 1 > size) return platform::kErrorMoreData;
  std::memcpy(name, subkeyName.c_str(), subkeyName.size() + 1);
  return platform::kErrorSuccess;
}

long SimRegistry::CloseKey(platform::RegKey key) {
  // Closing the same handle twice gives kErrorInvalidHandle the second time, since its entry is
  // gone.
  return open_.erase(key) != 0 ? platform::kErrorSuccess : kErrorInvalidHandle;
}

std::size_t SimRegistry::OpenKeyCount() const {
  return open_.size();
}

}  // namespace zentrel::sim
