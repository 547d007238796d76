#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "async/completer.h"
#include "async/event_loop.h"
#include "async/task.h"
#include "async/workers.h"

class QPdfDocument;

namespace pellora {

// A PDF the rasteriser cannot read: damaged, protected by a password, not a PDF at all.
class PdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One rasterised page.
struct PdfPage {
  // The page's size in pixels at the requested resolution.
  QSize size;
  // The page as 8-bit ARGB (transparent where the page draws nothing). Null when the page is
  // larger than the pixel limit: it is then never rendered, so a huge page cannot exhaust
  // memory before it is refused.
  QImage picture;
};

// The pages of one PDF, rasterised one at a time, in order, on a thread that owns the document
// (the PDF engine must not be used from two threads at once). The event loop awaits each page.
// While the caller works on a page, the next one is already being rasterised, so the two
// overlap; at most two pages are held at a time.
class PdfPages {
 public:
  // Points become pixels × dpi / 72, rounded to the nearest pixel.
  PdfPages(EventLoop& loop, std::vector<std::uint8_t> pdf, double dpi, std::int64_t maxPixels);
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;
  // Closes the document: waits for a page being rendered, drops the rest.
  ~PdfPages();

  // The next page, or none after the last. The first call opens the document and throws
  // PdfError when it cannot be read.
  Task<std::optional<PdfPage>> next();

  // Stops: no further page is rendered, a page read ahead is dropped. Called at the end and
  // on any failure.
  void close();

 private:
  struct Document;
  using PageResult = Completer<std::optional<PdfPage>>;

  // Starts rasterising the next page on the document's thread.
  void readAhead();

  EventLoop& loop_;
  std::shared_ptr<Document> document_;
  Workers thread_{1};
  std::optional<PageResult> ahead_;
  int nextPage_ = 0;
  bool closed_ = false;
};

}  // namespace pellora
