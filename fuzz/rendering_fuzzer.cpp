// Any bytes as a picture file: decoding and converting must end in a label or in a PrintProblem,
// never a crash or a hang, and the preview must show exactly the label's dots.
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/core/print_problem.h"
#include "app/services/rendering/mono_conversion.h"
#include "app/services/rendering/picture_decoding.h"

namespace {

// Pictures are decoded up to a quarter of a megapixel here, so that every run stays short; the
// limit is the same check as the real one, at a smaller number.
constexpr std::int64_t kFuzzMaxPixels = 1 << 18;

// The label is chosen by the input's length, so that both orientations and both modes get
// exercised without changing the picture's bytes. Small labels keep the runs quick.
pellora::MonoOptions optionsFor(std::size_t size) {
  switch (size % 3) {
    case 0:
      return {20.0, 12.0, 864, true, false};
    case 1:
      return {20.0, 12.0, 816, false, true};
    default:
      return {12.0, 20.0, 864, true, true};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellora;
  QImage picture;
  try {
    picture = decodePicture({data, size}, kFuzzMaxPixels);
  } catch (const PrintProblem&) {
    return 0;
  }
  if (picture.isNull() || std::int64_t{picture.width()} * picture.height() > kFuzzMaxPixels) {
    std::abort();
  }
  const MonoOptions options = optionsFor(size);
  const RenderedLabel label = renderPicture(picture, options);
  const LabelLayout layout = layoutLabel(1, 1, 1, 1, options);
  if (label.bitmap.width() != layout.labelWidth || label.bitmap.height() != layout.labelHeight) {
    std::abort();
  }
  for (const std::uint8_t dot : label.bitmap.pixels()) {
    if (dot != 0 && dot != 255) std::abort();
  }
  const QImage preview =
      QImage::fromData(label.preview.data(), static_cast<int>(label.preview.size()), "PNG");
  if (preview.format() != QImage::Format_Grayscale8 || preview.width() != label.bitmap.width() ||
      preview.height() != label.bitmap.height()) {
    std::abort();
  }
  for (int y = 0; y < preview.height(); ++y) {
    for (int x = 0; x < preview.width(); ++x) {
      const std::uint8_t dot = label.bitmap.printed(x, y) ? 0 : 255;
      if (preview.constScanLine(y)[x] != dot) std::abort();
    }
  }
  return 0;
}
