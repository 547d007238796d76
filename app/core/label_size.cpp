/*
 * Answers each label size's questions from one table, using the size's index as the row number, so
 * the rows must keep the order of the indices given in the header.
 */
#include "app/core/label_size.h"

#include <array>

namespace pellora {

namespace {

// Width and height are in millimetres: 4 inches of 25.4 mm make 101.6.
struct SizeFacts {
  double width;
  double height;
  std::string_view name;
};

// The separator in the names is the multiplication sign U+00D7 between two spaces.
constexpr std::array<SizeFacts, 4> kSizes{{
    {100.0, 150.0, "100 \u00D7 150 mm"},
    {101.6, 152.4, "4 \u00D7 6 in"},
    {100.0, 100.0, "100 \u00D7 100 mm"},
    {50.0, 30.0, "50 \u00D7 30 mm"},
}};

constexpr std::array<LabelSize, 4> kAll{LabelSize::mm100x150, LabelSize::in4x6,
                                        LabelSize::mm100x100, LabelSize::mm50x30};

}  // namespace

std::span<const LabelSize> LabelSize::all() {
  return kAll;
}
double LabelSize::width() const {
  return kSizes[index_].width;
}
double LabelSize::height() const {
  return kSizes[index_].height;
}
std::string_view LabelSize::name() const {
  return kSizes[index_].name;
}

}  // namespace pellora
