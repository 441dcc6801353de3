// Bounded registry reads. A value is read only when it is no longer than its
// read limit; a longer one counts as absent. Values may come back without a
// terminating NUL, so the bytes go into a buffer one larger than the limit and
// the text is ended here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Types.h"

namespace zentrel::usb {

enum class ValueRead { kRead, kTooLong, kMissing };

// The value's bytes, at most `limitBytes` of them, into `bytes`.
ValueRead ReadValueBytes(platform::RegKey key, const std::string& name, std::uint32_t limitBytes,
                         std::string& bytes);

// The value as text (up to its first NUL), when it is at most `limitBytes` long.
std::optional<std::string> ReadValueText(platform::RegKey key, const std::string& name,
                                         std::uint32_t limitBytes);

// The value as text, whatever its length (up to the registry's 1 MiB ceiling).
std::optional<std::string> ReadWholeValueText(platform::RegKey key, const std::string& name);

// A 32-bit number (little-endian; a shorter value is taken as far as it goes).
std::optional<std::uint32_t> ReadValueNumber(platform::RegKey key, const std::string& name);

}  // namespace zentrel::usb
