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

// The report's first line, the verdict, in one of three forms:
//   Verdict: Zentrel would use the autoloader <model> and the drive <L>:
//     (both found on one hub: what the program would open and claim)
//   Verdict: Zentrel would use the autoloader <model> and the drive <L>: once
//   the autoloader sees its tray open (...), or "... and the first of the
//   drives <L>: <M>: whose tray the autoloader sees open (...)"
//     (the drive found by its letter alone: the program confirms it by
//     opening its tray, which this tool does not)
//   Verdict: Zentrel would use no autoloader and drive: <reason>; <what to do>
//     (the first of the reasons, which the report lists after it)
// zentrel-diag exits 0 for the first two, 1 for the third.
std::string VerdictLine(const Verdict& verdict);

void WriteText(const Diagnosis& diagnosis, std::ostream& out);
void WriteJson(const Diagnosis& diagnosis, const AnsiDecoder& decode, std::ostream& out);

}  // namespace zentrel::diag
