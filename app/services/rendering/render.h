#pragma once

#include <cstdint>
#include <span>

#include "app/core/print_settings.h"
#include "app/core/rendered_label.h"

namespace pellora {

// Turns the bytes of a PNG or JPEG file into a label for the given settings: decode, stand
// upright, convert, preview. A pure function of its arguments, safe to run on a worker (it needs
// no QGuiApplication).
//
// Throws PrintProblem with kCannotOpenImage or kImageTooLarge, and
// std::invalid_argument("Invalid label bitmap") for a label size the printer cannot take.
// Only the rendering module and its tests call it; the application goes through LabelRenderer.
RenderedLabel _render(std::span<const std::uint8_t> bytes, const PrintSettings& settings);

}  // namespace pellora
