// <windows.h> for the Windows backends (platform/win32 and ui/win32), the
// only code that includes it. The ANSI forms are always called by their A
// names, so the generic-name macros that would rename our seam's operations
// are removed.
#pragma once

// The Windows version the headers offer (_WIN32_WINNT) is set by the build
// (cmake/WindowsTarget.cmake), the same for every Windows source.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: these build on it.
#include <dbt.h>
#include <setupapi.h>
#include <shellapi.h>

#undef CreateFile
#undef CreateEvent
#undef RegOpenKey
#undef RegQueryValue
#undef RegEnumKey
#undef GetLogicalDriveStrings
#undef RegisterDeviceNotification
#undef MessageBox
#undef SendMessage
#undef PostMessage
#undef ShellExecute
#undef RegisterWindowMessage
