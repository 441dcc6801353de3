#include "link/DriveTray.h"

#include <cstdio>

#include "platform/Handles.h"

namespace zentrel::link {
namespace {

constexpr std::uint32_t kShareAll = platform::kShareRead | platform::kShareWrite | platform::kShareDelete;

}  // namespace

bool DriveTrayControl(char letter, bool open) {
  const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!isLetter) return false;
  char path[8];
  std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
  platform::Machine& machine = platform::machine();
  platform::UniqueHandle volume(
      machine.CreateFile(path, platform::kGenericRead | platform::kGenericWrite, kShareAll, 0));
  // The two tray requests need read access only, and a standard user may be
  // refused write access to a CD volume: then every tray move would fail.
  if (!volume.valid() && machine.LastError() == platform::kErrorAccessDenied) {
    volume.reset(machine.CreateFile(path, platform::kGenericRead, kShareAll, 0));
  }
  if (!volume.valid()) return false;
  std::uint32_t returned = 0;
  machine.DeviceIoControl(volume.get(),
                          open ? platform::kIoctlStorageEjectMedia : platform::kIoctlStorageLoadMedia,
                          nullptr, 0, 0, returned);
  return true;
}

}  // namespace zentrel::link
