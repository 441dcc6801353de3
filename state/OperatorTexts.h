// What the operator is told at the steps that several parts of the program
// report: the caption of the main window's status line and the shorter line
// of the event log that goes with it.
// In state/: the one layer below all who report (hot-plug, workflows, app).
#pragma once

namespace zentrel {

struct OperatorText {
  const char* status;  // the status line's caption, "Status: ..."
  const char* line;    // the event log's line
};

namespace texts {

// The initialisation workflow's search for the devices.
inline constexpr OperatorText kInitializing{"Status: Initializing", "Initializing..."};
inline constexpr OperatorText kNoDeviceFound{"Status: No device found", "No device found"};

// The devices are ready for the commands.
inline constexpr OperatorText kReady{"Status: Ready", "ALX device ready"};

// Failures of the autoloader and of its operations.
inline constexpr OperatorText kDeviceError{"Status: Device error", "Device error"};
inline constexpr OperatorText kTrayOutError{"Status: Tray out error", "CD/DVD tray out error"};
inline constexpr OperatorText kTrayInError{"Status: Tray in error", "CD/DVD tray in error"};
inline constexpr OperatorText kLoadError{"Status: Load disc error", "Load disc error"};
inline constexpr OperatorText kUnloadError{"Status: Unload disc error", "Unload disc error"};
inline constexpr OperatorText kRejectError{"Status: Reject disc error", "Reject disc error"};

// Outcomes of the single operations.
inline constexpr OperatorText kLoadSuccess{"Status: Load disc success", "Load disc success"};
inline constexpr OperatorText kUnloadSuccess{"Status: Unload disc success", "Unload disc success"};
inline constexpr OperatorText kRejectSuccess{"Status: Reject disc success", "Reject disc success"};
inline constexpr OperatorText kLoaderEmpty{"Status: Loader empty", "Loader empty"};
inline constexpr OperatorText kNoDiscInTray{"Status: No disc in the tray", "No disc in the tray"};

// The devices are not open: a command refused for want of them shows the
// status alone; the removal of the autoloader shows it and logs its line.
inline constexpr const char* kNoDevicesStatus = "Status: No devices found";
inline constexpr OperatorText kDeviceRemoved{kNoDevicesStatus, "ALX device removed"};

// The row of minus signs the event log gets after the quit line, closing the
// run; the log summary reads it as a quit when the quit line rolled away.
inline constexpr const char* kQuitRule =
    "---------------------------------------------------------------------";

}  // namespace texts
}  // namespace zentrel
