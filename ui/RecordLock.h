// The lock that guards every component record and form caption. One lock
// for all records keeps the order of changes across components: a worker
// that sets the status text and then disables the buttons is seen doing so
// in that order.
#pragma once

#include <mutex>

#include "platform/Sync.h"

namespace zentrel::ui::detail {

platform::Mutex& RecordMutex();

}  // namespace zentrel::ui::detail
