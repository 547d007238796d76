#include "app/services/pdf/pdf_pages.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "app/services/pdf/pdf_helper_process.h"
#include "app/services/pdf/pdf_protocol.h"

namespace pellora {

namespace protocol = pdf_protocol;

namespace {

bool isPdfDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0' || c == '/' ||
         c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' || c == '%';
}

bool isPdfSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// Whether `name` occurs at `at` as a whole name (not the start of a longer one).
bool wholeNameAt(std::string_view text, std::size_t at, std::string_view name) {
  const std::size_t end = at + name.size();
  return text.compare(at, name.size(), name) == 0 &&
         (end == text.size() || isPdfDelimiter(text[end]));
}

}  // namespace

bool declaresNoPages(std::span<const std::uint8_t> pdf) {
  const std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  bool emptyTree = false;
  for (std::size_t at = text.find("/Count"); at != std::string_view::npos;
       at = text.find("/Count", at + 1)) {
    if (!wholeNameAt(text, at, "/Count")) continue;
    std::size_t value = at + 6;
    while (value < text.size() && isPdfSpace(text[value])) ++value;
    if (value < text.size() && text[value] == '0' &&
        (value + 1 == text.size() || isPdfDelimiter(text[value + 1]))) {
      emptyTree = true;
    } else {
      return false;  // a page tree that counts pages
    }
  }
  if (!emptyTree) return false;
  // Any page object at all, written as "/Type /Page", means the file has pages after all.
  for (std::size_t at = text.find("/Page"); at != std::string_view::npos;
       at = text.find("/Page", at + 1)) {
    if (!wholeNameAt(text, at, "/Page")) continue;
    std::size_t before = at;
    while (before > 0 && isPdfSpace(text[before - 1])) --before;
    if (before >= 5 && text.compare(before - 5, 5, "/Type") == 0) return false;
  }
  return true;
}

// The helper and what we know of its document. Made on the loop thread; while pages are
// taken only the document's thread talks to the helper, and the loop thread only ever kills
// it; once the thread has stopped, the loop thread has it back.
struct PdfPages::Document {
  // Replaced only by the document's thread, under the lock; read under it from elsewhere.
  std::unique_ptr<PdfHelperProcess> helper;
  PdfHelpers* helpers = nullptr;
  std::unique_ptr<PdfDocumentMemory> bytes;
  double dpi = 0;
  std::int64_t maxPixels = 0;
  std::chrono::milliseconds timeLimit{0};
  // Set by the document's thread.
  bool opened = false;
  int pageCount = 0;
  // The file itself says its page tree is empty. QtPdf refuses such a document as unreadable,
  // without a reason; it is a readable PDF with nothing to print.
  bool declaresNoPages = false;
  std::string failure;  // once set, every later page fails with it

  // Whether the helper is at work for us, and whether the pages have closed; under the lock.
  std::mutex lock;
  bool busy = false;
  bool closing = false;

  // Page `index` on the document's thread, or none once the pages have closed.
  std::optional<PdfPage> take(int index) {
    {
      std::lock_guard guard(lock);
      if (closing) return std::nullopt;
      busy = true;
    }
    struct Idle {
      Document& document;
      ~Idle() {
        std::lock_guard guard(document.lock);
        document.busy = false;
      }
    } idle{*this};
    return render(index);
  }

  // Ends the helper if it is at work; says whether it was.
  bool closeWhileBusy() {
    std::lock_guard guard(lock);
    closing = true;
    if (busy && helper) helper->kill();
    return busy;
  }

  std::optional<PdfPage> render(int index) {
    if (!failure.empty()) throw PdfError(failure);
    try {
      return renderChecked(index);
    } catch (const PdfError& error) {
      failure = error.what();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (helper) helper->kill();
    throw PdfError(failure);
  }

  std::optional<PdfPage> renderChecked(int index) {
    if (!opened) open();
    if (index >= pageCount) return std::nullopt;

    protocol::Message request;
    request.kind = protocol::Kind::page;
    request.index = index;
    helper->send(request);
    const auto packet = helper->receive(timeLimit);
    const protocol::Expectation expected{maxPixels, helper->pixels().size()};
    const auto answer = protocol::readPageAnswer(packet, index, pageCount, expected);
    if (const auto* refused = std::get_if<protocol::Refused>(&answer)) {
      throw PdfError(std::string("Cannot read the PDF: ") + protocol::describe(refused->failure));
    }
    if (const auto* malformed = std::get_if<protocol::Malformed>(&answer)) {
      throw PdfError("PDF helper: it sent " + malformed->why);
    }
    const auto& rendered = std::get<protocol::Rendered>(answer);
    PdfPage page{QSize(rendered.width, rendered.height), {}};
    if (!rendered.drawn) return page;
    // Copied out of the shared memory at once: the helper draws the next page there, and
    // nothing it does later can change a page we have accepted.
    QImage picture(page.size, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) throw PdfError("PDF helper: no memory for a page");
    const auto row = static_cast<std::size_t>(rendered.width) * 4;
    const std::byte* pixels = helper->pixels().data();
    for (int y = 0; y < rendered.height; ++y) {
      std::memcpy(picture.scanLine(y), pixels + row * static_cast<std::size_t>(y), row);
    }
    page.picture = std::move(picture);
    return page;
  }

  void open() {
    if (!helper) throw PdfError(failure);
    protocol::Message request;
    request.kind = protocol::Kind::open;
    request.dpi = dpi;
    request.maxPixels = maxPixels;
    std::vector<std::byte> packet;
    try {
      helper->sendOpen(request, *bytes);
      packet = helper->receive(timeLimit);
    } catch (const PdfHelperGone&) {
      // A helper that served earlier documents may have ended since, for reasons of its own
      // (its memory limit, a signal): a fresh helper gets the document, once. A document that
      // ends its helpers ends the fresh one too, and fails as it always would.
      if (helper->documents() == 0) throw;
      replaceHelper(helpers->start(helper->pixelCapacity()));
      helper->sendOpen(request, *bytes);
      packet = helper->receive(timeLimit);
    }
    helper->countDocument();
    const auto answer = protocol::readOpenAnswer(packet);
    if (const auto* refused = std::get_if<protocol::Refused>(&answer)) {
      if (refused->failure == protocol::Failure::unreadable && declaresNoPages) {
        pageCount = 0;
        opened = true;
        return;
      }
      throw PdfError(std::string("Cannot read the PDF: ") + protocol::describe(refused->failure));
    }
    if (const auto* malformed = std::get_if<protocol::Malformed>(&answer)) {
      throw PdfError("PDF helper: it sent " + malformed->why);
    }
    pageCount = std::get<protocol::Opened>(answer).pageCount;
    opened = true;
  }

  void replaceHelper(std::unique_ptr<PdfHelperProcess> fresh) {
    std::unique_ptr<PdfHelperProcess> old;
    {
      std::lock_guard guard(lock);
      old = std::exchange(helper, std::move(fresh));
      if (closing) helper->kill();
    }
  }
};

PdfPages::PdfPages(EventLoop& loop, std::vector<std::uint8_t> pdf, double dpi,
                   std::int64_t maxPixels, PdfHelperOptions helper)
    : PdfPages(loop, std::move(pdf), dpi, maxPixels,
               std::make_shared<PdfHelpers>(std::move(helper))) {}

PdfPages::PdfPages(EventLoop& loop, std::vector<std::uint8_t> pdf, double dpi,
                   std::int64_t maxPixels, PdfHelpers& helpers)
    // Not owned: the caller keeps them alive.
    : PdfPages(loop, std::move(pdf), dpi, maxPixels,
               std::shared_ptr<PdfHelpers>(std::shared_ptr<void>(), &helpers)) {}

PdfPages::PdfPages(EventLoop& loop, std::vector<std::uint8_t> pdf, double dpi,
                   std::int64_t maxPixels, std::shared_ptr<PdfHelpers> shared)
    : loop_(loop), helpers_(std::move(shared)), document_(std::make_shared<Document>()) {
  PdfHelpers& helpers = *helpers_;
  document_->helpers = &helpers;
  document_->dpi = dpi;
  document_->maxPixels = maxPixels;
  document_->timeLimit = helpers.options().pageTimeLimit;
  document_->declaresNoPages = declaresNoPages(pdf);
  // Taken here, so that the loop thread can end it at any time; a failure to start is
  // reported by the first page.
  try {
    if (maxPixels < 1 || maxPixels > (std::int64_t{1} << 30)) {
      throw std::invalid_argument("PDF helper: a pixel limit out of range");
    }
    document_->bytes = std::make_unique<PdfDocumentMemory>(pdf);
    document_->helper = helpers.take(static_cast<std::size_t>(maxPixels) * 4);
  } catch (const std::exception& error) {
    document_->failure = error.what();
  }
}

PdfPages::~PdfPages() {
  close();
}

void PdfPages::start() {
  if (!closed_ && !ahead_ && nextPage_ == 0) readAhead();
}

void PdfPages::close() {
  closed_ = true;
  ahead_.reset();
  // A helper busy with a page is ended rather than waited for.
  const bool busy = document_->closeWhileBusy();
  thread_.stop();
  // The thread has stopped: the document is ours alone now.
  std::unique_ptr<PdfHelperProcess> helper = std::move(document_->helper);
  if (!helper) return;
  if (busy || !document_->failure.empty() || !helper->running()) return;  // ended as it goes
  if (document_->opened) {
    protocol::Message done;
    done.kind = protocol::Kind::close;
    try {
      helper->send(done);
    } catch (const std::exception&) {
      return;
    }
  }
  helpers_->giveBack(std::move(helper));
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
      deliver = [result, page = document->take(index)]() mutable {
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
