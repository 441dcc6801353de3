/*
 * Cuts and rewrites raw bytes and names by plain scanning, with no state kept between calls. The
 * functions that return a string_view give a window into the caller's buffer, which must outlive
 * the result; those that return a std::string build their own copy. A missing separator or
 * terminator is no error: the rest of the input is then taken.
 */
#include "usb/Text.h"

#include <algorithm>

namespace zentrel::usb {

std::string SerialTextFromDescriptor(std::span<const std::uint8_t> data) {
  // The 64-byte data area less the 2-byte header holds 31 units.
  constexpr std::size_t kHeaderBytes = 2;
  constexpr std::size_t kMaxUnits = 31;
  std::string text;
  for (std::size_t unit = 0; unit < kMaxUnits; ++unit) {
    const std::size_t at = kHeaderBytes + 2 * unit;
    // The last possible unit sits at bytes 62 and 63; a unit cut in half by a short answer is
    // dropped.
    if (at + 1 >= data.size()) break;
    const std::uint8_t low = data[at];
    const std::uint8_t high = data[at + 1];
    if (low == 0 || high != 0) break;
    text += low == ' ' ? '_' : static_cast<char>(low);
  }
  return text;
}

std::vector<std::string_view> SplitInterfacePath(std::string_view path) {
  path = path.substr(0, path.find('\0'));
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t hash = path.find('#');
    parts.push_back(path.substr(0, hash));
    // The part is stored before this test, so an empty path still gives one empty part.
    if (hash == std::string_view::npos) return parts;
    path.remove_prefix(hash + 1);
  }
}

std::string_view DescriptionAfterSemicolon(std::string_view description) {
  const std::size_t semicolon = description.rfind(';');
  return semicolon == std::string_view::npos ? description : description.substr(semicolon + 1);
}

std::string_view AfterLastBackslash(std::string_view path) {
  const std::size_t backslash = path.rfind('\\');
  return backslash == std::string_view::npos ? path : path.substr(backslash + 1);
}

std::string JoinWithHash(std::string_view path) {
  std::string joined;
  while (!path.empty()) {
    const std::size_t backslash = path.find('\\');
    const std::string_view part = path.substr(0, backslash);
    if (!part.empty()) {
      if (!joined.empty()) joined += '#';
      joined += part;
    }
    if (backslash == std::string_view::npos) break;
    path.remove_prefix(backslash + 1);
  }
  return joined;
}

bool Utf16Contains(std::span<const std::uint8_t> data, std::string_view text) {
  const std::size_t units = data.size() / 2;
  // Units are compared, not bytes: 7 bytes make 3 units, too few for 4 characters. An empty text
  // matches even in empty data.
  if (text.size() > units) return false;
  auto unitMatches = [&](std::size_t unit, char c) {
    return data[2 * unit] == static_cast<std::uint8_t>(c) && data[2 * unit + 1] == 0;
  };
  for (std::size_t start = 0; start + text.size() <= units; ++start) {
    std::size_t i = 0;
    while (i < text.size() && unitMatches(start + i, text[i])) ++i;
    if (i == text.size()) return true;
  }
  return false;
}

std::string DriveLettersOf(std::string_view driveStrings) {
  constexpr std::size_t kEntryChars = 4;  // "X:\" and NUL
  std::string letters;
  for (std::size_t at = 0; at < driveStrings.size() && driveStrings[at] != '\0'; at += kEntryChars) {
    letters += driveStrings[at];
  }
  return letters;
}

std::string_view TextOfValue(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

}  // namespace zentrel::usb
