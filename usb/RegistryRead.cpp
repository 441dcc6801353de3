#include "usb/RegistryRead.h"

#include <vector>

#include "platform/Machine.h"
#include "usb/Text.h"

namespace zentrel::usb {

using platform::machine;

ValueRead ReadValueBytes(platform::RegKey key, const std::string& name, std::uint32_t limitBytes,
                         std::string& bytes) {
  // One byte more than the limit, so that a text that fills the limit without
  // its NUL can still be ended.
  std::vector<char> buffer(std::size_t{limitBytes} + 1, '\0');
  std::uint32_t type = 0;
  std::uint32_t size = limitBytes;
  const long result = machine().RegQueryValue(key, name, type, buffer.data(), size);
  if (result == platform::kErrorMoreData) return ValueRead::kTooLong;
  if (result != platform::kErrorSuccess || size > limitBytes) return ValueRead::kMissing;
  bytes.assign(buffer.data(), size);
  return ValueRead::kRead;
}

std::optional<std::string> ReadValueText(platform::RegKey key, const std::string& name,
                                         std::uint32_t limitBytes) {
  std::string bytes;
  if (ReadValueBytes(key, name, limitBytes, bytes) != ValueRead::kRead) return std::nullopt;
  return std::string(TextOfValue(bytes));
}

std::optional<std::string> ReadWholeValueText(platform::RegKey key, const std::string& name) {
  // The registry's own ceiling for a value in its standard format; a larger
  // claim is not believed.
  constexpr std::uint32_t kMaxValueBytes = 1024 * 1024;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (machine().RegQueryValue(key, name, type, nullptr, size) != platform::kErrorSuccess) return std::nullopt;
  if (size > kMaxValueBytes) return std::nullopt;
  return ReadValueText(key, name, size);
}

std::optional<std::uint32_t> ReadValueNumber(platform::RegKey key, const std::string& name) {
  std::string bytes;
  if (ReadValueBytes(key, name, sizeof(std::uint32_t), bytes) != ValueRead::kRead) return std::nullopt;
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    number |= std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << (8 * i);
  }
  return number;
}

}  // namespace zentrel::usb
