/*
 * Joins the given version, unchecked, to fixed wording; an empty version still gives a text, such
 * as "Start Run Zentrel (Ver:)".
 */
#include "app/ProductTexts.h"

namespace zentrel::app {

std::string ApplicationTitle(std::string_view version) {
  return std::string("Zentrel_V").append(version);
}

std::string StartLine(std::string_view version) {
  return std::string("Start Run Zentrel (Ver:").append(version).append(")");
}

std::string AboutVersionLine(std::string_view version) {
  return std::string("Version: ").append(version);
}

}  // namespace zentrel::app
