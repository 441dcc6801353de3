// zentrel-diag's two forms of a diagnosis: plain text for a person, JSON for
// tools.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/diag/Diagnosis.h"

namespace zentrel::diag {

// The diagnosis's texts from the registry and the devices are ANSI text, in
// the active code page of the machine: JSON needs them as UTF-16. On Windows
// the code page converts them; tests give code pages of their own.
using AnsiDecoder = std::function<std::u16string(std::string_view ansi)>;

void WriteText(const Diagnosis& diagnosis, std::ostream& out);
void WriteJson(const Diagnosis& diagnosis, const AnsiDecoder& decode, std::ostream& out);

}  // namespace zentrel::diag
