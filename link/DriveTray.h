// Moves the tray of a CD/DVD drive through its volume "\\.\<letter>:" with
// the storage requests: eject opens the tray, load closes it.
#pragma once

namespace zentrel::link {

// Ejects (`open`) or loads the medium of the drive `letter`. Only 'A' to 'Z'
// and 'a' to 'z' are tried; false when the letter is none of them or the
// volume does not open. The volume is asked for reading and writing, and for
// reading alone when write access is denied (both requests need only read
// access). The request's own result is not examined. Blocks
// while the tray travels.
bool DriveTrayControl(char letter, bool open);

}  // namespace zentrel::link
