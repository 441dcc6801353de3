/*
 * Checks the controller's shared state: first the values its fields hold after a reset, then that
 * a sample of its atomics is lock-free on the build's platform.
 */
#include <gtest/gtest.h>

#include "state/ControllerState.h"

namespace zentrel {
namespace {

TEST(ControllerStateTest, StartsWithTheDocumentedValues) {
  // The state is reached through a global accessor, so the reset keeps the checks independent of
  // whatever ran before.
  ResetControllerState();
  const ControllerState& s = controllerState();
  for (const auto* flag :
       {&s.quitRequested, &s.hidingToTray, &s.trayIconAdded, &s.startToggle, &s.loadVariant, &s.refreshMode,
        &s.rejectMode, &s.autoRunRequested, &s.autoRunBusy}) {
    EXPECT_FALSE(flag->load());
  }
  EXPECT_EQ(s.loaderIn.load(), platform::kInvalidHandle);
  EXPECT_EQ(s.loaderOut.load(), platform::kInvalidHandle);
  EXPECT_EQ(platform::kInvalidHandle, ~platform::Handle{0}) << "the invalid handle has all bits set";
  EXPECT_EQ(s.driveLetter.load(), 0);
  EXPECT_TRUE(s.lastReply.empty());
  EXPECT_EQ(s.loaderKey[0], '\0');
  // These two hold characters: the expected value is the digit '0', not the zero byte that
  // loaderKey starts with.
  EXPECT_EQ(s.loaderPresent.load(), '0');
  EXPECT_EQ(s.drivePresent.load(), '0');
  for (const auto* counter : {&s.trayOutCount, &s.discOnTrayCount, &s.trayEmptyCount, &s.inputDiscCount}) {
    EXPECT_EQ(counter->load(), 0);
  }
}

TEST(ControllerStateTest, SharedFieldsAreLockFreeAtomics) {
  const ControllerState& s = controllerState();
  // is_always_lock_free belongs to the atomic's type, so one field answers for others of its type.
  EXPECT_TRUE(s.autoRunRequested.is_always_lock_free);
  EXPECT_TRUE(s.loaderIn.is_always_lock_free);
  EXPECT_TRUE(s.trayOutCount.is_always_lock_free);
  EXPECT_TRUE(s.loaderPresent.is_always_lock_free);
}

}  // namespace
}  // namespace zentrel
