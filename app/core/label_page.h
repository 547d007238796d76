#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/mono_bitmap.h"

namespace pellora {

// One imported file. Its bytes are shared, never changed: renders of the same file on workers
// read them without copying.
struct SourceFile {
  // Unique within this run of the program: "{t}:{i}" for an imported file, "test:{t}" for a
  // test label.
  std::string id;
  // The file's name without its folder, as shown to the user.
  std::string name;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// One printable page of an imported file.
struct LabelPage {
  // "{source id}:{page index}"; stays the same when the file is rendered again.
  std::string id;
  // "{source name} · {page number}" for a PDF page, the source name for a picture.
  std::string name;
  MonoBitmap bitmap;
  // PNG file of the same dots.
  std::vector<std::uint8_t> preview;
  // Whether the page takes part in printing.
  bool selected = true;
};

}  // namespace pellora
