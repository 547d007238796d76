#pragma once

#include <QComboBox>
#include <QString>
#include <cstddef>
#include <span>
#include <string_view>

#include "app/core/label_size.h"

namespace pellora::ui {

// The controller's UTF-8 texts as Qt strings.
inline QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Where `value` stands in `all` (the order every list shows), or 0.
template <typename T>
int indexIn(std::span<const T> all, const T& value) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == value) return static_cast<int>(i);
  }
  return 0;
}

// The label sizes as a list offers them, and the row of one of them.
inline void fillSizes(QComboBox* list) {
  for (const LabelSize& size : LabelSize::all()) list->addItem(text(size.name()));
}
inline int sizeIndex(const LabelSize& size) {
  return indexIn(LabelSize::all(), size);
}

}  // namespace pellora::ui
