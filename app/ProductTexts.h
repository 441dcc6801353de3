// The texts that carry the product's version: the application title, the
// log's start line and the About box's version line. They are built from
// the project's version (ProductInfo.h), never written with it.
#pragma once

#include <string>
#include <string_view>

#include "ProductInfo.h"

namespace zentrel::app {

// The version this build is, "MAJOR.MINOR.PATCH".
inline constexpr std::string_view kProductVersion = ZENTREL_VERSION;

// "Zentrel_V2.1.0" for version 2.1.0.
std::string ApplicationTitle(std::string_view version = kProductVersion);
// "Start Run Zentrel (Ver:2.1.0)" for version 2.1.0.
std::string StartLine(std::string_view version = kProductVersion);
// "Version: 2.1.0" for version 2.1.0.
std::string AboutVersionLine(std::string_view version = kProductVersion);

}  // namespace zentrel::app
