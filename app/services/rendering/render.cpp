/*
 * Chains decoding into rendering, keeps no state of its own and lets exceptions from either step
 * through.
 */
#include "app/services/rendering/render.h"

#include "app/services/rendering/mono_conversion.h"
#include "app/services/rendering/picture_decoding.h"

namespace pellora {

RenderedLabel _render(std::span<const std::uint8_t> bytes, const PrintSettings& settings) {
  return renderPicture(decodePicture(bytes), settings);
}

}  // namespace pellora
