#pragma once

#include <QImage>
#include <QSize>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "app/services/pdf/pdf_helpers.h"
#include "async/completer.h"
#include "async/event_loop.h"
#include "async/task.h"
#include "async/workers.h"

namespace pellora {

// Whether a PDF file says that its page tree is empty: page-tree counts of 0 only, and no page
// object written out. Files that keep their objects in compressed streams answer false.
bool declaresNoPages(std::span<const std::uint8_t> pdf);

// A PDF the rasteriser cannot read: damaged, protected by a password, not a PDF at all, or one
// that made the helper hang, crash or misbehave.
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

// The pages of one PDF, rasterised one at a time, in order, by a helper process that runs the
// PDF engine (pellora-pdf-helper): a document that hangs or crashes the engine costs only that
// process, which is ended, and the pages fail with a PdfError. Everything the helper says is
// checked. The event loop awaits each page; a thread of ours waits for the helper. While the
// caller works on a page, the helper already draws the next one, so the two overlap; at most
// two pages are held at a time. The helper comes from `helpers` and goes back there when the
// document closes in good order, to serve the next document. A helper that had served earlier
// documents and is found gone when this one opens is replaced by a fresh one, once: its end
// was not this document's doing.
class PdfPages {
 public:
  // Points become pixels × dpi / 72, rounded to the nearest pixel. The pages share `helpers`,
  // so they may outlive whoever made them (a suspended import is destroyed with the loop, after
  // the controller).
  PdfPages(EventLoop& loop, std::vector<std::uint8_t> pdf, double dpi, std::int64_t maxPixels,
           std::shared_ptr<PdfHelpers> helpers);
  // As above, with `helpers` that outlive the pages.
  PdfPages(EventLoop& loop, std::vector<std::uint8_t> pdf, double dpi, std::int64_t maxPixels,
           PdfHelpers& helpers);
  // With a helper of its own, run as `helper` says.
  PdfPages(EventLoop& loop, std::vector<std::uint8_t> pdf, double dpi, std::int64_t maxPixels,
           PdfHelperOptions helper = PdfHelperOptions::installed());
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;
  // Closes the document: ends the helper, drops the pages.
  ~PdfPages();

  // The next page, or none after the last. The first call opens the document. Throws
  // PdfError when it cannot be read, or when the helper fails, hangs past its time limit or
  // says anything malformed (the text tells which, for the diagnostic log).
  Task<std::optional<PdfPage>> next();

  // Starts opening the document and drawing its first page, without waiting for either; the
  // first next() then finds it under way. Does nothing once pages have been asked for.
  void start();

  // Stops: a page read ahead is dropped; a helper still drawing one is ended, an idle one in
  // good order goes back to the helpers. Called at the end and on any failure.
  void close();

 private:
  struct Document;
  using PageResult = Completer<std::optional<PdfPage>>;

  // Asks for the next page on the thread that talks to the helper.
  void readAhead();

  EventLoop& loop_;
  std::shared_ptr<PdfHelpers> helpers_;
  std::shared_ptr<Document> document_;
  Workers thread_{1};
  std::optional<PageResult> ahead_;
  int nextPage_ = 0;
  bool closed_ = false;
};

}  // namespace pellora
