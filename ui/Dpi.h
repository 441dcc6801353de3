// Forms are designed at 96 DPI: every position, size and font height the
// program sets is a 96-DPI pixel count. A backend on a screen of another DPI
// scales them by DPI/96, rounding to the nearest pixel (halves away from
// zero, as Windows' MulDiv does), so that the layout keeps its proportions.
#pragma once

#include "ui/Component.h"

namespace zentrel::ui {

inline constexpr int kDesignDpi = 96;

// `designed` pixels at 96 DPI, in pixels at `dpi`.
constexpr int ScaleForDpi(int designed, int dpi) {
  const long long product = static_cast<long long>(designed) * dpi;
  const long long half = kDesignDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kDesignDpi : -((-product + half) / kDesignDpi));
}

// Each edge and size scaled on its own, as the designer's numbers are.
constexpr Bounds ScaleForDpi(const Bounds& designed, int dpi) {
  return {ScaleForDpi(designed.left, dpi), ScaleForDpi(designed.top, dpi), ScaleForDpi(designed.width, dpi),
          ScaleForDpi(designed.height, dpi)};
}

// The font's character height scaled; name and weight stay.
inline Font ScaleForDpi(const Font& designed, int dpi) {
  Font scaled = designed;
  scaled.height = ScaleForDpi(designed.height, dpi);
  return scaled;
}

}  // namespace zentrel::ui
