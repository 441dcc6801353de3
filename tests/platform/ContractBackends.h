// The backends of the contract suite.
#pragma once

#include <memory>

#include "tests/platform/MachineContract.h"

namespace zentrel::platform::contract {

std::unique_ptr<Backend> MakeSimBackend();
#if defined(_WIN32)
std::unique_ptr<Backend> MakeWin32Backend();
#endif

}  // namespace zentrel::platform::contract
