// ASCII case folding: only the letters A-Z and a-z change, whatever the
// locale, as Windows folds the names in device paths, registry keys and
// device ids. The program, the simulated machine and the test tools all fold
// with these.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zentrel::platform {

constexpr char ToLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ToUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

inline std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

// Equal bytes, the common case (a message repeated), are found without
// folding.
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a == b || std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

}  // namespace zentrel::platform
