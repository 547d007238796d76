// The PDF rasteriser: pages in order at the requested resolution, huge pages refused before
// they are rendered, unreadable documents reported, and closing at any time; the helper process
// ended and refused when it hangs, dies or says anything malformed.
#include "app/services/pdf/pdf_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfWriter>
#include <chrono>
#include <string>

#include "app/services/pdf/pdf_helper_process.h"
#include "async/virtual_loop.h"
#include "tests/support/protected_pdf.h"
#include "tests/support/qt_application.h"

namespace pellora {
namespace {

std::vector<std::uint8_t> makePdf(int pages, QPageSize size = QPageSize(QPageSize::A4)) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageSize(size);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
      if (i > 0) writer.newPage();
      // Page i carries i + 1 black squares, so the order of pages can be told apart.
      for (int k = 0; k <= i; ++k) painter.fillRect(20 + 40 * k, 20, 30, 30, Qt::black);
    }
  }
  return {bytes.begin(), bytes.end()};
}

int blackSquares(const QImage& page) {
  int squares = 0;
  for (int k = 0; k < 20; ++k) {
    // Square k is at x = 20 + 40k points; sample its middle in pixels.
    const int x = static_cast<int>((35 + 40 * k) * 203.2 / 72);
    const int y = static_cast<int>(35 * 203.2 / 72);
    if (x < page.width() && qAlpha(page.pixel(x, y)) == 255 && qGray(page.pixel(x, y)) < 50) {
      ++squares;
    }
  }
  return squares;
}

// A hand-written PDF of the given objects (object 1 is the catalogue), with a correct table of
// cross references, as a hostile file would come.
std::vector<std::uint8_t> handWrittenPdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t table = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

// Takes every page; returns the failure's text, or "" when the pages ended normally.
std::string failureReadingAll(VirtualLoop& loop, PdfPages& pages) {
  try {
    while (loop.run(pages.next())) {
    }
  } catch (const PdfError& error) {
    return error.what();
  }
  return "";
}

class Pdf : public testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::useQtApplication<QGuiApplication>(); }
  VirtualLoop loop_;
};

TEST_F(Pdf, PagesComeInOrderAt203DotsPerInch) {
  PdfPages pages(loop_, makePdf(3), 203.2, 16'000'000);
  for (int i = 0; i < 3; ++i) {
    const auto page = loop_.run(pages.next());
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->size, QSize(1679, 2376)) << "A4 as written: 595 × 842 points";
    ASSERT_FALSE(page->picture.isNull());
    EXPECT_EQ(page->picture.size(), page->size);
    EXPECT_EQ(blackSquares(page->picture), i + 1);
    EXPECT_EQ(qAlpha(page->picture.pixel(1000, 1000)), 0) << "blank paper is transparent";
  }
  EXPECT_FALSE(loop_.run(pages.next()).has_value());
}

TEST_F(Pdf, AHugePageIsMeasuredButNotRendered) {
  PdfPages pages(loop_, makePdf(1, QPageSize(QSizeF(2000, 2000), QPageSize::Millimeter)), 203.2,
                 16'000'000);
  const auto page = loop_.run(pages.next());
  ASSERT_TRUE(page.has_value());
  EXPECT_GT(static_cast<std::int64_t>(page->size.width()) * page->size.height(), 16'000'000);
  EXPECT_NEAR(page->size.width(), 16000, 1);
  EXPECT_TRUE(page->picture.isNull());
}

TEST_F(Pdf, UnreadableDocumentsFail) {
  std::vector<std::uint8_t> damaged = makePdf(2);
  damaged.resize(damaged.size() / 3);
  for (auto& byte : damaged) byte = static_cast<std::uint8_t>(byte ^ 0x5A);
  damaged[0] = '%', damaged[1] = 'P', damaged[2] = 'D', damaged[3] = 'F', damaged[4] = '-';
  const std::vector<std::vector<std::uint8_t>> cases = {damaged, {'%', 'P', 'D', 'F', '-'}, {}};
  for (const auto& bytes : cases) {
    PdfPages pages(loop_, bytes, 203.2, 16'000'000);
    EXPECT_THROW(loop_.run(pages.next()), PdfError);
  }
}

TEST_F(Pdf, APasswordProtectedDocumentIsRefused) {
  const std::vector<std::uint8_t> protectedPdf = test_support::passwordProtectedPdf("secret");
  // The file is a real protected PDF: with its password the engine opens it and draws the page.
  QByteArray bytes(reinterpret_cast<const char*>(protectedPdf.data()),
                   static_cast<qsizetype>(protectedPdf.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  document.setPassword("secret");
  document.load(&buffer);
  ASSERT_EQ(document.status(), QPdfDocument::Status::Ready);
  const QImage page = document.render(0, QSize(200, 200));
  EXPECT_EQ(qAlpha(page.pixel(70, 130)), 255) << "the black square, decrypted";

  // Without it, the pages refuse.
  PdfPages pages(loop_, protectedPdf, 203.2, 16'000'000);
  try {
    loop_.run(pages.next());
    ADD_FAILURE() << "a protected PDF was read";
  } catch (const PdfError& error) {
    EXPECT_STREQ(error.what(), "Cannot read the PDF: the PDF is protected by a password");
  }
}

TEST_F(Pdf, ClosingStopsThePagesAndDestroyingMidPageIsSafe) {
  PdfPages pages(loop_, makePdf(3), 203.2, 16'000'000);
  ASSERT_TRUE(loop_.run(pages.next()).has_value());
  pages.close();
  EXPECT_FALSE(loop_.run(pages.next()).has_value());

  // A render still running when its owner goes away: the owner waits for it and drops the page
  // read ahead. The awaiting coroutine may still get its page afterwards; it must not touch the
  // owner then (the sanitizer builds catch that).
  for (int renderedFirst = 0; renderedFirst < 2; ++renderedFirst) {
    int resumed = 0;
    auto owned = std::make_unique<PdfPages>(loop_, makePdf(3), 203.2, 16'000'000);
    if (renderedFirst == 1) {
      ASSERT_TRUE(loop_.run(owned->next()).has_value());
    }
    spawn(loop_, [](PdfPages& p, int& after) -> Task<void> {
      co_await p.next();
      ++after;
    }(*owned, resumed));
    owned.reset();
    loop_.runUntilIdle();
    EXPECT_LE(resumed, 1);
  }
}

TEST_F(Pdf, PagesAreTheEnginesOwnPixelsDotForDot) {
  // What the engine draws in this process is what comes through the helper, bit for bit, so
  // the labels made from them are the same as when the engine ran in the program.
  const std::vector<std::uint8_t> bytes = makePdf(2, QPageSize(QPageSize::A6));
  QByteArray copy(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  document.load(&buffer);
  ASSERT_EQ(document.status(), QPdfDocument::Status::Ready);
  QPdfDocumentRenderOptions options;
  options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);

  PdfPages pages(loop_, bytes, 203.2, 16'000'000);
  for (int i = 0; i < 2; ++i) {
    const auto page = loop_.run(pages.next());
    ASSERT_TRUE(page.has_value());
    const QImage here = document.render(i, page->size, options)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(page->picture == here) << "page " << i;
  }
}

TEST_F(Pdf, LoopingPageTreesFailWithinTheTimeLimit) {
  // The engine never comes back from these (it walks the page tree for ever); the helper is
  // ended once the limit has passed (a short one here; the program allows far longer).
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"a page tree that lists itself",
       handWrittenPdf(
           {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"})},
      {"two page trees that list each other",
       handWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"})}};
  for (const auto& [name, bytes] : cases) {
    PdfHelperOptions options = PdfHelperOptions::installed();
    options.pageTimeLimit = std::chrono::milliseconds(200);
    const auto started = std::chrono::steady_clock::now();
    PdfPages pages(loop_, bytes, 203.2, 16'000'000, options);
    EXPECT_EQ(failureReadingAll(loop_, pages), "PDF helper: no answer within 200 ms; it was ended")
        << name;
    // Bounded, not timed: the point is that it ends at all, on a busy machine too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << name;
  }
}

TEST_F(Pdf, APdfWithoutPagesHasNoPages) {
  // QtPdf refuses a document without pages as it refuses a damaged one; the file's own page
  // tree tells them apart (damaged files are refused in the tests above).
  PdfPages empty(
      loop_,
      handWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}),
      203.2, 16'000'000);
  EXPECT_EQ(loop_.run(empty.next()), std::nullopt);
}

TEST(DeclaresNoPages, ReadsOnlyAnEmptyPageTree) {
  const auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  struct Case {
    const char* text;
    bool none;
  };
  for (const Case& c :
       {Case{"<< /Type /Pages /Kids [] /Count 0 >>", true},
        Case{"<</Type/Pages/Kids[]/Count 0>>", true},
        Case{"<< /Type /Pages /Kids [] /Count 0 >> << /Count 0 >>", true},
        Case{"<< /Type /Pages /Count 1 >> << /Type /Page >>", false},
        Case{"<< /Type /Pages /Count 0 >> << /Type/Page >>", false},
        Case{"<< /Type /Pages /Count 0 >> << /Count 2 >>", false},
        Case{"<< /Type /Pages /Count 00 >>", false}, Case{"<< /Type /Pages /Count 01 >>", false},
        Case{"<< /Type /Pages /Counter 0 >>", false}, Case{"", false},
        Case{"%PDF-1.7 compressed objects only", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(declaresNoPages(bytes(c.text)), c.none);
  }
}

TEST_F(Pdf, AHelperThatMisbehavesIsRefused) {
  struct Case {
    std::string mode;
    std::string failure;
    // Long enough for a sanitizer's crash report, for the mode that crashes, and for a helper's
    // start on a busy machine; a case ends as soon as the helper answers or ends. Only the
    // silent helper waits out its limit, a short one.
    std::chrono::milliseconds limit{1000};
  };
  const std::vector<Case> cases = {
      {"garbage", "PDF helper: it sent an answer of 53 bytes"},
      // How a crash ends depends on the build: the sanitizers' runtime exits instead.
      {"crash-at-open", "PDF helper: its channel closed; it ", std::chrono::seconds(30)},
      {"negative-count", "PDF helper: it sent a negative page count"},
      {"killed-mid-file", "PDF helper: its channel closed; it was ended by signal SIGKILL (9)"},
      {"silent-mid-file", "PDF helper: no answer within 200 ms; it was ended",
       std::chrono::milliseconds(200)},
      {"size-mismatch", "PDF helper: it sent a page of 3 × 3 pixels in 24 bytes"},
      {"out-of-order", "PDF helper: it sent page 1 where page 0 was asked for"},
      {"beyond-limit", "PDF helper: it sent a page drawn beyond the pixel limit"},
      {"wrong-kind", "PDF helper: it sent an answer of the wrong kind to page"},
      {"long-packet", "PDF helper: it sent an answer of 64 bytes"},
  };
  for (const auto& c : cases) {
    PdfHelperOptions options{FAKE_PDF_HELPER, {c.mode}, c.limit, 0};
    PdfPages pages(loop_, makePdf(1), 203.2, 16'000'000, options);
    EXPECT_THAT(failureReadingAll(loop_, pages), testing::StartsWith(c.failure)) << c.mode;
    // Once refused, the document stays refused.
    EXPECT_THROW(loop_.run(pages.next()), PdfError) << c.mode;
  }
}

TEST_F(Pdf, AWellBehavedHelpersPixelsArriveUnchanged) {
  PdfHelperOptions options{FAKE_PDF_HELPER, {"good"}, std::chrono::milliseconds(5000), 0};
  PdfPages pages(loop_, makePdf(1), 203.2, 100, options);
  for (int index = 0; index < 2; ++index) {
    const auto page = loop_.run(pages.next());
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->picture.size(), QSize(3, 2));
    EXPECT_EQ(page->picture.format(), QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(page->picture.pixel(i % 3, i / 3), 0xFF000000u + static_cast<QRgb>(index * 16 + i));
    }
  }
  EXPECT_FALSE(loop_.run(pages.next()).has_value());
}

TEST_F(Pdf, AMissingHelperOrOneOverItsMemoryLimitFails) {
  PdfHelperOptions missing;
  EXPECT_EQ(failureReadingAll(
                loop_, *std::make_unique<PdfPages>(loop_, makePdf(1), 203.2, 16'000'000, missing)),
            "PDF helper: pellora-pdf-helper was not found beside the program");

  if (!pdfHelperMemoryIsLimited()) GTEST_SKIP() << "sanitizer builds run without the limit";
  PdfHelperOptions small = PdfHelperOptions::installed();
  small.memoryLimit = 32u << 20;  // the engine alone needs more
  PdfPages pages(loop_, makePdf(1), 203.2, 16'000'000, small);
  EXPECT_NE(failureReadingAll(loop_, pages), "");
}

// Takes every page of `bytes` through `helpers`; returns the pages' count, or the failure.
std::string readDocument(VirtualLoop& loop, PdfHelpers& helpers, std::vector<std::uint8_t> bytes,
                         int& pages) {
  PdfPages document(loop, std::move(bytes), 203.2, 16'000'000, helpers);
  pages = 0;
  try {
    while (loop.run(document.next())) ++pages;
  } catch (const PdfError& error) {
    return error.what();
  }
  return "";
}

TEST_F(Pdf, OneHelperServesEveryDocumentWhileHelpersAreKept) {
  PdfHelpers helpers;
  helpers.keepBetweenDocuments(true);
  for (int document = 0; document < 3; ++document) {
    PdfPages pages(loop_, makePdf(document + 1), 203.2, 16'000'000, helpers);
    for (int i = 0; i <= document; ++i) {
      const auto page = loop_.run(pages.next());
      ASSERT_TRUE(page.has_value());
      EXPECT_EQ(blackSquares(page->picture), i + 1) << "document " << document;
    }
    EXPECT_FALSE(loop_.run(pages.next()).has_value());
  }
  EXPECT_EQ(helpers.started(), 1);

  // A document closed before its end leaves a helper that may be drawing a page: it is ended,
  // and the next document gets a new one.
  {
    PdfPages pages(loop_, makePdf(3), 203.2, 16'000'000, helpers);
    ASSERT_TRUE(loop_.run(pages.next()).has_value());
  }
  int count = 0;
  EXPECT_EQ(readDocument(loop_, helpers, makePdf(2), count), "");
  EXPECT_EQ(count, 2);
  EXPECT_LE(helpers.started(), 2);

  // Not kept: every document has a helper of its own.
  helpers.keepBetweenDocuments(false);
  const int before = helpers.started();
  for (int document = 0; document < 2; ++document) {
    EXPECT_EQ(readDocument(loop_, helpers, makePdf(1), count), "");
  }
  EXPECT_EQ(helpers.started(), before + 2);
}

TEST_F(Pdf, AHelperThatDiesBetweenDocumentsIsReplacedForTheNext) {
  PdfHelpers helpers({FAKE_PDF_HELPER, {"dies-between-documents"}, std::chrono::seconds(5), 0});
  helpers.keepBetweenDocuments(true);
  int pages = 0;
  EXPECT_EQ(readDocument(loop_, helpers, makePdf(1), pages), "");
  EXPECT_EQ(pages, 2);
  // The helper ends as it is given the second document: a fresh one serves it.
  EXPECT_EQ(readDocument(loop_, helpers, makePdf(1), pages), "");
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(helpers.started(), 2);
}

TEST_F(Pdf, AHostileDocumentAmongGoodOnesFailsAloneAndFreshHelpersServeTheRest) {
  const auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  PdfHelpers helpers({FAKE_PDF_HELPER, {"by-document"}, std::chrono::milliseconds(1000), 0});
  helpers.keepBetweenDocuments(true);
  struct Case {
    const char* document;
    std::string failure;  // what the document ends with ("" for its two pages)
  };
  const std::vector<Case> cases = {
      {"%PDF-1.4 good", ""},
      // A crash ends the helper, and the fresh helper it is given to once more as well.
      {"%PDF-1.4 crash", "PDF helper: its channel closed; it "},
      {"%PDF-1.4 good", ""},
      {"%PDF-1.4 hang", "PDF helper: no answer within 1000 ms; it was ended"},
      {"%PDF-1.4 good", ""},
      {"%PDF-1.4 good", ""},
  };
  for (const Case& c : cases) {
    int pages = 0;
    const std::string failure = readDocument(loop_, helpers, bytes(c.document), pages);
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "") << c.document;
      EXPECT_EQ(pages, 2) << c.document;
    } else {
      EXPECT_THAT(failure, testing::StartsWith(c.failure)) << c.document;
    }
  }
  // The first helper (which the crash ends), a fresh one for the crash's second try, one that
  // serves the next good document and then hangs, and one that serves the last two.
  EXPECT_EQ(helpers.started(), 4);
}

}  // namespace
}  // namespace pellora
