#include "app/services/pdf/pdf_pages.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <cmath>

#include <functional>

namespace pellora {

namespace {

const char* describe(QPdfDocument::Error error) {
  switch (error) {
    case QPdfDocument::Error::None:
      return "no error";
    case QPdfDocument::Error::Unknown:
      return "unknown error";
    case QPdfDocument::Error::DataNotYetAvailable:
      return "data not available";
    case QPdfDocument::Error::FileNotFound:
      return "file not found";
    case QPdfDocument::Error::InvalidFileFormat:
      return "not a readable PDF";
    case QPdfDocument::Error::IncorrectPassword:
      return "the PDF is protected by a password";
    case QPdfDocument::Error::UnsupportedSecurityScheme:
      return "unsupported PDF security scheme";
  }
  return "unknown error";
}

}  // namespace

// Lives on the loop thread as a handle, but the document inside is created, used and (after
// the thread has ended) dropped only by the document's own thread or once that thread is gone.
struct PdfPages::Document {
  QByteArray bytes;
  std::unique_ptr<QBuffer> buffer;
  std::unique_ptr<QPdfDocument> pdf;  // destroyed before the buffer it reads
  double dpi = 0;
  std::int64_t maxPixels = 0;
  int pageCount = 0;

  void open() {
    if (pdf) return;
    buffer = std::make_unique<QBuffer>(&bytes);
    buffer->open(QIODevice::ReadOnly);
    pdf = std::make_unique<QPdfDocument>();
    pdf->load(buffer.get());
    if (pdf->status() != QPdfDocument::Status::Ready) {
      throw PdfError(std::string("Cannot read the PDF: ") + describe(pdf->error()));
    }
    pageCount = pdf->pageCount();
  }

  std::optional<PdfPage> render(int index) {
    open();
    if (index >= pageCount) return std::nullopt;
    const QSizeF points = pdf->pagePointSize(index);
    const QSize size(static_cast<int>(std::lround(points.width() * dpi / 72.0)),
                     static_cast<int>(std::lround(points.height() * dpi / 72.0)));
    PdfPage page{size, {}};
    if (size.isEmpty()) throw PdfError("Cannot read the PDF: a page has no size");
    if (static_cast<std::int64_t>(size.width()) * size.height() > maxPixels) return page;
    QPdfDocumentRenderOptions options;
    // Render what a viewer shows, form fields and stamps included.
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    page.picture = pdf->render(index, size, options);
    if (page.picture.isNull()) throw PdfError("Cannot render a page of the PDF");
    return page;
  }
};

PdfPages::PdfPages(EventLoop& loop, std::vector<std::uint8_t> pdf, double dpi,
                   std::int64_t maxPixels)
    : loop_(loop), document_(std::make_shared<Document>()) {
  document_->bytes = QByteArray(reinterpret_cast<const char*>(pdf.data()),
                                static_cast<qsizetype>(pdf.size()));
  document_->dpi = dpi;
  document_->maxPixels = maxPixels;
}

PdfPages::~PdfPages() { close(); }

void PdfPages::close() {
  closed_ = true;
  ahead_.reset();
  thread_.stop();
}

void PdfPages::readAhead() {
  PageResult result(loop_);
  ahead_.emplace(result);
  const int index = nextPage_++;
  // The loop counts the page as pending until its result is posted back, or the job is dropped
  // unrun because the document closed: the token ends with the job either way.
  loop_.beginElsewhere();
  auto pending = std::shared_ptr<void>(nullptr, [loop = &loop_](void*) { loop->endElsewhere(); });
  thread_.submit([document = document_, index, result, loop = &loop_, pending]() mutable {
    std::function<void()> deliver;
    try {
      deliver = [result, page = document->render(index)]() mutable {
        result.complete(std::move(page));
      };
    } catch (...) {
      deliver = [result, failure = std::current_exception()]() mutable { result.fail(failure); };
    }
    loop->post(std::move(deliver));
    pending.reset();
  });
}

Task<std::optional<PdfPage>> PdfPages::next() {
  if (closed_) co_return std::nullopt;
  if (!ahead_) readAhead();
  const PageResult current = *std::exchange(ahead_, std::nullopt);
  // The following page is queued before this one is awaited, so nothing here touches the
  // object after the wait (its owner may be gone by then). Past the end it just finds none.
  readAhead();
  std::optional<PdfPage> page = co_await current;
  co_return page;
}

}  // namespace pellora
