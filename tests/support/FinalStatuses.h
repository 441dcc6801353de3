// The status lines a workflow ends in; the others ("Status: Disc loading",
// ...) say that something is still under way.
#pragma once

#include <set>
#include <string>

namespace zentrel::testing {

inline const std::set<std::string>& FinalStatuses() {
  static const std::set<std::string> statuses = {
      "Status: Ready",
      "Status: Device error",
      "Status: No device found",
      "Status: No devices found",
      "Status: Load disc success",
      "Status: Load disc error",
      "Status: Unload disc success",
      "Status: Unload disc error",
      "Status: Reject disc success",
      "Status: Reject disc error",
      "Status: Loader empty",
      "Status: No disc in the tray",
      "Status: Tray in error",
      "Status: Tray out error",
  };
  return statuses;
}

}  // namespace zentrel::testing
