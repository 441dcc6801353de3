// Pure parsers over the bytes that discovery reads from hubs, interface paths
// and the registry. None of them touches the machine, so tests and fuzzers
// call them directly. None reads outside the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::usb {

// The serial text from the data area of a string-descriptor answer: the
// 16-bit little-endian units after the 2-byte header, at most 31, up to the
// first unit whose low byte is 0 or whose high byte is not 0; each unit gives
// its low byte, a space becoming "_".
std::string SerialTextFromDescriptor(std::span<const std::uint8_t> data);

// The parts of an interface path split at every "#" (empty parts kept):
// \\?\usb#root_hub20#4&2b4f6e9e&0#{f18a...} gives "\\?\usb", "root_hub20",
// "4&2b4f6e9e&0" and "{f18a...}". A NUL ends the path.
std::vector<std::string_view> SplitInterfacePath(std::string_view path);

// A description's part after its last ";", or the whole description.
std::string_view DescriptionAfterSemicolon(std::string_view description);

// A path's part after its last backslash, or the whole path.
std::string_view AfterLastBackslash(std::string_view path);

// The path split at every backslash, empty parts dropped, joined with "#":
// USBSTOR\CdRom&Ven_x\7&1&0&0 gives USBSTOR#CdRom&Ven_x#7&1&0&0.
std::string JoinWithHash(std::string_view path);

// Whether `data`, taken as UTF-16LE text of its length (an odd last byte
// ignored), contains `text` (each byte one unit) as a substring, exactly.
bool Utf16Contains(std::span<const std::uint8_t> data, std::string_view text);

// The letters of a GetLogicalDriveStrings answer of `length` characters:
// entries "X:\" and NUL, ended by an empty entry or the length.
std::string DriveLettersOf(std::string_view driveStrings);

// A registry value's bytes as text: up to its first NUL, or all of them.
std::string_view TextOfValue(std::string_view bytes);

}  // namespace zentrel::usb
