#pragma once

// The conversion done the slow, plain way: every step on a whole picture, in the order and with
// the arithmetic the label needs, with nothing clever. The fast conversion must match it dot for
// dot.
#include <QImage>

#include "app/core/mono_bitmap.h"
#include "app/services/rendering/mono_conversion.h"

namespace pellora::reference {

MonoBitmap convert(const QImage& picture, const MonoOptions& options);

}  // namespace pellora::reference
