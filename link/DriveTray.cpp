#include "link/DriveTray.h"

#include <cstdio>

#include "platform/Handles.h"

namespace zentrel::link {

bool DriveTrayControl(char letter, bool open) {
  const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!isLetter) return false;
  char path[8];
  std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
  platform::Machine& machine = platform::machine();
  const platform::UniqueHandle volume(
      machine.CreateFile(path, platform::kGenericRead | platform::kGenericWrite,
                         platform::kShareRead | platform::kShareWrite | platform::kShareDelete, 0));
  if (!volume.valid()) return false;
  std::uint32_t returned = 0;
  machine.DeviceIoControl(volume.get(),
                          open ? platform::kIoctlStorageEjectMedia : platform::kIoctlStorageLoadMedia,
                          nullptr, 0, 0, returned);
  return true;
}

}  // namespace zentrel::link
