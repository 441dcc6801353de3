// Scaling of the 96-DPI design to the screen's DPI: the common DPI settings,
// rounding of halves, and negative positions (a window placed left of the
// primary screen).
#include <gtest/gtest.h>

#include "ui/Dpi.h"

namespace zentrel::ui {
namespace {

TEST(DpiTest, ValuesScaleByDpiOver96RoundingHalvesAway) {
  struct Row {
    int designed;
    int dpi;
    int expected;
  };
  const Row rows[] = {
      {331, 96, 331},   // the design DPI changes nothing
      {331, 144, 497},  // 496.5: halves round up
      {126, 144, 189},  // 189 exactly
      {121, 120, 151},  // 151.25
      {19, 144, 29},    // 28.5
      {11, 192, 22},    // twice the design
      {0, 144, 0},      // zero stays
      {-5, 144, -8},    // -7.5: halves round away from zero, as MulDiv does
      {-4, 120, -5},    // -5 exactly
      {13, 72, 10},     // below the design DPI too: 9.75
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ScaleForDpi(row.designed, row.dpi), row.expected)
        << row.designed << " at " << row.dpi << " DPI";
  }
}

TEST(DpiTest, BoundsScaleEachNumberOnItsOwn) {
  // 15 at 144 DPI is 22.5, so 23 for left, top, width and height alike;
  // scaling the right edge (30 -> 45) instead would make the width 22.
  const Bounds scaled = ScaleForDpi(Bounds{15, 15, 15, 15}, 144);
  EXPECT_EQ(scaled.left, 23);
  EXPECT_EQ(scaled.top, 23);
  EXPECT_EQ(scaled.width, 23);
  EXPECT_EQ(scaled.height, 23);
}

TEST(DpiTest, FontHeightScalesAndKeepsNameAndWeight) {
  const Font scaled = ScaleForDpi(Font{"MS Sans Serif", 13, true}, 144);
  EXPECT_EQ(scaled.name, "MS Sans Serif");
  EXPECT_EQ(scaled.height, 20);  // 19.5
  EXPECT_TRUE(scaled.bold);
}

}  // namespace
}  // namespace zentrel::ui
