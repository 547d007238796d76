// The PDF rasteriser: pages in order at the requested resolution, huge pages refused before
// they are rendered, unreadable documents reported, and closing at any time.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>

#include "async/virtual_loop.h"
#include "app/services/pdf/pdf_pages.h"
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
  const std::vector<std::vector<std::uint8_t>> cases = {
      damaged, {'%', 'P', 'D', 'F', '-'}, {}};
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

}  // namespace
}  // namespace pellora
