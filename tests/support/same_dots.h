#pragma once

#include <gtest/gtest.h>

#include "app/core/mono_bitmap.h"

namespace pellora::test_support {

// What a printer printed must be exactly the label's dots: rows are padded to whole bytes, and
// the columns that only pad the last byte of a row stay blank. Call it inside
// ASSERT_NO_FATAL_FAILURE to stop the test at the first wrong dot.
inline void expectSameDots(const MonoBitmap& printed, const MonoBitmap& label) {
  ASSERT_EQ(printed.height(), label.height());
  ASSERT_EQ(printed.width(), (label.width() + 7) / 8 * 8);
  for (int y = 0; y < label.height(); ++y) {
    for (int x = 0; x < printed.width(); ++x) {
      ASSERT_EQ(printed.printed(x, y), x < label.width() && label.printed(x, y)) << x << "," << y;
    }
  }
}

}  // namespace pellora::test_support
