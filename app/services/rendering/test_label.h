#pragma once

#include <cstdint>
#include <vector>

namespace pellora {

// The test label as a PNG file: an 800 × 1200 picture (a 100 × 150 mm label) with a border,
// three lines of large text, bars of three widths and a line of small text, in Liberation Sans
// (the metric twin of Arial) loaded from its file so it looks the same everywhere. Needs a
// QGuiApplication (fonts). Throws std::runtime_error when the font or the encoder fails.
std::vector<std::uint8_t> drawTestLabelPng();

}  // namespace pellora
