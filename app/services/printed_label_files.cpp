/*
 * Turns printed labels into numbered PNG files, one per call, with taken_ remembering how far into
 * the caller's list earlier calls got.
 */
#include "app/services/printed_label_files.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/services/rendering/preview_png.h"

namespace pellora {

PrintedLabelFiles::PrintedLabelFiles(std::filesystem::path folder, std::string prefix,
                                     WriteFile write)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), write_(std::move(write)) {}

std::optional<PrintedLabelFiles::Label> PrintedLabelFiles::writeNext(
    const std::vector<sim::PrintedLabel>& printed) {
  if (taken_ >= printed.size()) return std::nullopt;
  Label label;
  label.png = encodePreviewPng(printed[taken_].bitmap());
  // Advanced before the write, so a failed file still counts as taken; index 0 becomes number 1
  // and "001", while 1000 takes four digits.
  label.number = static_cast<int>(++taken_);
  char number[16];
  std::snprintf(number, sizeof number, "%03d", label.number);
  label.file = folder_ / (prefix_ + number + ".png");
  try {
    write_(label.file, label.png);
  } catch (const std::exception& error) {
    label.failure = error.what();
  }
  return label;
}

}  // namespace pellora
