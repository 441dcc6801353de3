// zentrel-diag's two forms of a diagnosis: plain text for a person, JSON for
// tools.
#pragma once

#include <ostream>

#include "tools/diag/Diagnosis.h"

namespace zentrel::diag {

void WriteText(const Diagnosis& diagnosis, std::ostream& out);
void WriteJson(const Diagnosis& diagnosis, std::ostream& out);

}  // namespace zentrel::diag
