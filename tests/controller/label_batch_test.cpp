// The label batch: importing files through the (scripted) dialog, limits, ids and names, kept
// include flags, the test label, re-rendering on new settings, copies and clearing.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include "app/core/print_problem.h"
#include "async/spawn.h"
#include "tests/controller/controller_fixture.h"
#include "tests/support/protected_pdf.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// Helpers that write real files under `root_`, queue them as the dialog's answer and drive the
// controller on the virtual loop. The file helpers return what a dialog would report: name, size
// and path.
class Batch : public Controller {
 protected:
  // A picture file of `width` × `height` with a black block, in the test folder.
  PickedFile png(const std::string& name, int width = 400, int height = 600) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // The temporary painter ends with this statement, so the picture is no longer being painted on
    // when it is saved. At 400 × 600 the block is 200 × 300 dots, starting at (100, 150).
    QPainter(&picture).fillRect(width / 4, height / 4, width / 2, height / 2, Qt::black);
    const fs::path path = root_ / name;
    fs::create_directories(root_);
    // The format is given explicitly, so the content is a PNG even when `name` ends in ".pdf".
    picture.save(QString::fromStdString(path.string()), "PNG");
    return {name, fs::file_size(path), path};
  }

  // A PDF of `pages` pages (A6 unless told otherwise).
  PickedFile pdf(const std::string& name, int pages, QPageSize size = QPageSize(QPageSize::A6)) {
    const fs::path path = root_ / name;
    fs::create_directories(root_);
    {
      // The inner scope ends the painter and then the writer, which completes the file. Its size
      // may only be read after that.
      QPdfWriter writer(QString::fromStdString(path.string()));
      writer.setPageSize(size);
      // At 72 dots per inch one unit is one point, so the blocks below fit on an A6 page of about
      // 298 × 420 points.
      writer.setResolution(72);
      QPainter painter(&writer);
      for (int i = 0; i < pages; ++i) {
        // The writer starts on its first page, so three pages need two calls.
        if (i > 0) writer.newPage();
        // The block grows by one unit per page, which makes the pages differ.
        painter.fillRect(20, 20, 100 + i, 100, Qt::black);
      }
    }
    return {name, fs::file_size(path), path};
  }

  // Queues one answer for the dialog and returns when the import has finished, whether it
  // succeeded or failed. Failures show in `errorText()`.
  void import(std::vector<PickedFile> files) {
    picker_.answers.push_back(std::move(files));
    loop_.run(controller_.importFiles());
  }

  // Starts `operation` and runs what it does before it waits for loop time.
  void start(Task<void> operation) {
    // Unlike `loop_.run`, this leaves the operation suspended at its first timer, so a test can
    // act in the middle of it. The test then moves the loop on with `runNextTimer` or `advance`.
    spawn(loop_, std::move(operation));
    loop_.runUntilIdle();
  }

  // Chooses a virtual Low Energy printer (whose search takes loop time) for the batch.
  PrinterDevice chooseLowEnergyPrinter() {
    // The profile is switched first, so the printer added and selected next is of the model in the
    // settings.
    loop_.run(controller_.updateSettings(
        controller_.settings().copyWith({.profile = PrinterProfile::munbyn})));
    PrinterDevice device = bluetooth_.addPrinter(PrinterProfile::munbyn);
    loop_.run(controller_.selectDevice(device));
    return device;
  }

  // The ids in page order, taken before and after a step to show that the batch is unchanged.
  std::vector<std::string> pageIds() const {
    std::vector<std::string> ids;
    for (const auto& page : controller_.pages()) ids.push_back(page.id);
    return ids;
  }
};

// The length is checked first because the sizes are unsigned: with a shorter `text` the
// subtraction would wrap around.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(Batch, ImportsFilesWithIdsAndNamesAndAnnounces) {
  import({png("a.png"), pdf("invoice.pdf", 3), png("b.jpg.png")});
  EXPECT_FALSE(controller_.errorText()) << *controller_.errorText();
  EXPECT_EQ(picker_.offered, (std::vector<std::string>{"pdf", "png", "jpg", "jpeg"}));
  ASSERT_EQ(controller_.sources().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // An id ends in the file's position in the whole batch, counted from zero.
    EXPECT_TRUE(endsWith(controller_.sources()[i].id, ":" + std::to_string(i)));
  }
  // One page for each picture and three for the PDF. The PDF therefore fills the indexes 1 to 3.
  ASSERT_EQ(controller_.pages().size(), 5u);
  const auto& sourceId = controller_.sources()[1].id;
  // Page ids count from zero and displayed names from one, so the PDF's third page has ":2" in its
  // id and "3" in its name. The bytes C2 B7 are a middle dot in UTF-8.
  EXPECT_EQ(controller_.pages()[3].id, sourceId + ":2");
  EXPECT_EQ(controller_.pages()[3].name, "invoice.pdf \xC2\xB7 3");
  EXPECT_EQ(controller_.pages()[0].name, "a.png");
  EXPECT_TRUE(endsWith(controller_.pages()[0].id, ":0"));
  EXPECT_EQ(controller_.selectedCount(), 5);
  EXPECT_FALSE(controller_.busy());
  EXPECT_EQ(announcements_, 2) << "busy, then done";

  // Files imported later continue the positions.
  import({png("c.png"), png("d.png")});
  ASSERT_EQ(controller_.sources().size(), 5u);
  // Numbering goes on from the three files already present, so ids of separate imports do not
  // repeat a position.
  EXPECT_TRUE(endsWith(controller_.sources()[3].id, ":3"));
  EXPECT_TRUE(endsWith(controller_.sources()[4].id, ":4"));
}

// Each case imports into the same batch of one picture. A failed import must leave that picture as
// the only source and page.
TEST_F(Batch, FailuresKeepTheBatchAndShowTheirMessage) {
  import({png("keep.png")});
  ASSERT_EQ(controller_.pages().size(), 1u);

  struct Case {
    const char* what;
    std::vector<PickedFile> files;
    std::string message;
  };
  PickedFile bogus = png("bogus.png");
  std::ofstream(bogus.path, std::ios::binary | std::ios::trunc) << "not a picture";
  // The length of "not a picture", so that the reported size agrees with the content and only the
  // decoding can fail.
  bogus.size = 13;
  PickedFile claimsHuge = png("huge.png");
  // Only the reported size is too large; the file on disk is a small, valid picture.
  claimsHuge.size = LabelController::kMaxFileBytes + 1;
  PickedFile liar = png("liar.png");
  liar.size = 10;  // reported small, read large: the chunk check stops it
  std::vector<char> big(LabelController::kMaxFileBytes + 10, 'x');
  std::ofstream(liar.path, std::ios::binary | std::ios::trunc)
      .write(big.data(), static_cast<std::streamsize>(big.size()));
  PickedFile damaged = pdf("damaged.pdf", 2);
  {
    std::ofstream out(damaged.path, std::ios::binary | std::ios::trunc);
    out << "%PDF-1.7\n1 0 obj <</Type /Catalog garbage";
  }
  // A dialog may report no size at all, so the file has to be read to learn anything about it.
  damaged.size = std::nullopt;
  PickedFile empty = png("empty.png");
  std::ofstream(empty.path, std::ios::trunc).close();
  empty.size = 0;
  // `png` serves only to get a path and an entry here; the protected document then replaces the
  // content.
  PickedFile locked = png("locked.pdf");
  {
    const std::vector<std::uint8_t> bytes = test_support::passwordProtectedPdf();
    std::ofstream(locked.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    locked.size = bytes.size();
  }
  // The document has a proper catalog and page tree, but the tree has no children. It opens, and
  // fails only for having nothing to print.
  PickedFile noPages = png("blank.pdf");
  {
    const std::string text =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
        "trailer\n<< /Root 1 0 R /Size 3 >>\n%%EOF\n";
    std::ofstream(noPages.path, std::ios::binary | std::ios::trunc) << text;
    noPages.size = text.size();
  }
  // The page limit has two messages. The files of 40 and 21 pages are each within 60 and fail by
  // their sum of 61, while a single PDF of 61 pages is refused by itself.
  const std::vector<Case> cases = {
      {"undecodable picture", {bogus}, "Cannot open this image. Try a PNG, JPEG or PDF."},
      {"a PDF without pages", {noPages}, "This file has no printable pages."},
      {"an empty file", {empty}, "Cannot open this image. Try a PNG, JPEG or PDF."},
      {"a damaged PDF", {damaged}, std::string(kCannotOpenFiles)},
      {"a PDF with a password", {locked}, std::string(kCannotOpenFiles)},
      {"a PDF page too large",
       {pdf("poster.pdf", 1, QPageSize(QSizeF(1500, 1500), QPageSize::Millimeter))},
       "This PDF page is too large. Export it as A4 or a label-sized PDF."},
      {"a file over 40 MiB by its reported size", {claimsHuge}, kFilesTooLarge},
      {"a file over 40 MiB while reading", {liar}, kFilesTooLarge},
      {"more than 60 pages", {pdf("p40.pdf", 40), pdf("p21.pdf", 21)}, kTooManyPages},
      {"a PDF of 61 pages", {pdf("p61.pdf", 61)}, "Choose a PDF with 60 pages or fewer."},
      {"a file that vanished",
       {{"gone.png", std::nullopt, root_ / "gone.png"}},
       std::string(kCannotOpenFiles)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Captured and dropped, so that what the expected failures log does not clutter the test's
    // output.
    testing::internal::CaptureStderr();
    import(c.files);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(controller_.errorText(), c.message);
    EXPECT_EQ(controller_.sources().size(), 1u);
    EXPECT_EQ(controller_.pages().size(), 1u);
    EXPECT_FALSE(controller_.busy());
  }
}

TEST_F(Batch, AHostilePdfAmongGoodOnesFailsTheImportAndTheNextImportWorks) {
  // PDFs rasterised by a stand-in helper that crashes on any document containing "crash" and
  // serves two small pages of every other; the controller's own renderer, one helper per import.
  LabelController controller(loop_, folder_, picker_, bluetooth_.lowEnergy(), {},
                             {FAKE_PDF_HELPER, {"by-document"}, std::chrono::seconds(5), 0});
  // Writes `text` as the file's whole content. The helper chooses its behaviour by that text, so
  // one import can mix documents that work with one that crashes it.
  const auto file = [this](const std::string& name, const std::string& text) {
    const fs::path path = root_ / name;
    fs::create_directories(root_);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return PickedFile{name, text.size(), path};
  };
  const auto importInto = [&](std::vector<PickedFile> files) {
    picker_.answers.push_back(std::move(files));
    loop_.run(controller.importFiles());
  };
  importInto({file("a.pdf", "%PDF-1.4 a"), file("b.pdf", "%PDF-1.4 b")});
  ASSERT_FALSE(controller.errorText().has_value());
  // Two files with two pages each.
  ASSERT_EQ(controller.pages().size(), 4u);
  // A copy, not a reference, so that it still holds the state from before the failing import.
  const std::vector<SourceFile> sources = controller.sources();

  // The first and last file would render, yet their pages must not be kept either: an import
  // succeeds as a whole or adds nothing.
  importInto(
      {file("c.pdf", "%PDF-1.4 c"), file("d.pdf", "%PDF-1.4 crash"), file("e.pdf", "%PDF-1.4 e")});
  EXPECT_EQ(controller.errorText(), "Cannot open these files. Try a PDF, PNG or JPEG.");
  EXPECT_EQ(controller.pages().size(), 4u);
  ASSERT_EQ(controller.sources().size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(controller.sources()[i].id, sources[i].id);
  }
  EXPECT_FALSE(controller.busy());

  importInto({file("f.pdf", "%PDF-1.4 f")});
  EXPECT_FALSE(controller.errorText().has_value());
  // The four pages from before and two new ones. Index 5 is the second page of the new file.
  EXPECT_EQ(controller.pages().size(), 6u);
  EXPECT_EQ(controller.pages()[5].name, "f.pdf \xC2\xB7 2");
}

TEST_F(Batch, PdfsOpenedAheadKeepTheirOrder) {
  // Each PDF's helper is at work while the one before it is converted; the pages still come in
  // the order of the files, and a picture between PDFs keeps its place.
  LabelController controller(loop_, folder_, picker_, bluetooth_.lowEnergy(), {},
                             {FAKE_PDF_HELPER, {"good"}, std::chrono::seconds(5), 0});
  std::vector<PickedFile> files;
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::to_string(i) + ".pdf";
    const fs::path path = root_ / name;
    fs::create_directories(root_);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "%PDF-1.4 " << i;
    files.push_back({name, std::nullopt, path});
    // The picture is placed right after "2.pdf", so two PDFs are still to come when it is
    // converted.
    if (i == 2) files.push_back(png("between.png"));
  }
  picker_.answers.push_back(files);
  loop_.run(controller.importFiles());
  ASSERT_FALSE(controller.errorText().has_value());
  std::vector<std::string> names;
  for (const LabelPage& page : controller.pages()) names.push_back(page.name);
  // Every PDF gives two pages, so five PDFs and the picture make eleven names.
  EXPECT_EQ(names,
            (std::vector<std::string>{"0.pdf \xC2\xB7 1", "0.pdf \xC2\xB7 2", "1.pdf \xC2\xB7 1",
                                      "1.pdf \xC2\xB7 2", "2.pdf \xC2\xB7 1", "2.pdf \xC2\xB7 2",
                                      "between.png", "3.pdf \xC2\xB7 1", "3.pdf \xC2\xB7 2",
                                      "4.pdf \xC2\xB7 1", "4.pdf \xC2\xB7 2"}));
}

TEST_F(Batch, AnImportEndedAfterItsRendererIsGoneTouchesNothingOfIt) {
  // The window and pellora-cli destroy the controller before the loop, and the loop then ends
  // the operations still suspended: an import's batch, and the PDF it opened ahead, outlive
  // the renderer.
  const auto source = [](const std::string& id, const std::string& text) {
    return SourceFile{id, id + ".pdf",
                      std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end())};
  };
  const std::vector<SourceFile> sources = {source("a", "%PDF-1.4 a"), source("b", "%PDF-1.4 b")};
  auto renderer = std::make_unique<LabelRenderer>(
      loop_, PdfHelperOptions{FAKE_PDF_HELPER, {"by-document"}, std::chrono::seconds(5), 0});
  auto batch = std::make_unique<LabelRenderer::Batch>(*renderer, sources);
  // Only the first source is rendered, so the second is still unused when the batch ends.
  const auto pages = loop_.run(renderer->render(sources[0], PrintSettings()));
  EXPECT_EQ(pages.size(), 2u);
  // The order is the point of the test: the batch's destructor runs when the renderer no longer
  // exists. No expectation follows, as the test passes by getting through this without touching
  // freed memory.
  renderer.reset();
  batch.reset();
}

TEST_F(Batch, TheContentDecidesNotTheName) {
  PickedFile pictureNamedPdf = png("picture.pdf");
  PickedFile pdfNamedPng = pdf("document.png", 2);
  import({pictureNamedPdf, pdfNamedPng, pdf("fill.pdf", 57)});  // 60 pages: the most allowed
  ASSERT_FALSE(controller_.errorText()) << *controller_.errorText();
  // One picture, two pages and 57 pages make exactly 60.
  ASSERT_EQ(controller_.pages().size(), 60u);
  // A picture has no page number in its name even when the file is called ".pdf", while the PDF
  // named ".png" gets one.
  EXPECT_EQ(controller_.pages()[0].name, "picture.pdf");
  EXPECT_EQ(controller_.pages()[1].name, "document.png \xC2\xB7 1");
}

TEST_F(Batch, TheBatchLimitCountsWhatIsAlreadyThere) {
  import({png("real.png")});
  // A file whose reported size would take the batch past 80 MiB fails before it is read.
  const auto held = controller_.sources()[0].bytes->size();
  PickedFile next = png("next.png");
  next.size = LabelController::kMaxBatchBytes - held + 1;
  testing::internal::CaptureStderr();
  import({next});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(controller_.errorText(), kFilesTooLarge);
}

TEST_F(Batch, IncludeFlagsSurviveNewSettingsAndNewPagesStartIncluded) {
  import({pdf("doc.pdf", 3)});
  // A copy of the id, since new settings render the pages again and replace them.
  const std::string second = controller_.pages()[1].id;
  controller_.toggle(second);
  EXPECT_EQ(controller_.selectedCount(), 2);
  loop_.run(
      controller_.updateSettings(controller_.settings().copyWith({.size = LabelSize::mm50x30})));
  ASSERT_EQ(controller_.pages().size(), 3u);
  EXPECT_FALSE(controller_.pages()[1].selected);
  // 50 mm at 8 dots per millimetre.
  EXPECT_EQ(controller_.pages()[0].bitmap.width(), 400) << "50 mm";
  import({png("new.png")});
  EXPECT_TRUE(controller_.pages()[3].selected);
  // Importing must not reset the flag of a page that was left out earlier.
  EXPECT_FALSE(controller_.pages()[1].selected);
}

// The accepted side of the limit; the failure cases above hold the refused side with 61 pages.
TEST_F(Batch, ASinglePdfOfExactlySixtyPagesIsAccepted) {
  import({pdf("p60.pdf", 60)});
  EXPECT_FALSE(controller_.errorText()) << *controller_.errorText();
  EXPECT_EQ(controller_.pages().size(), 60u);
  EXPECT_EQ(controller_.selectedCount(), 60);
}

TEST_F(Batch, DensityAloneSavesWithoutRenderingAndClearsFoundPrinters) {
  import({png("a.png")});
  chooseLowEnergyPrinter();
  loop_.run(controller_.findPrinters());
  ASSERT_EQ(controller_.found().size(), 1u);
  // Importing has already rendered, so later counts are compared with this one and not with zero.
  const int renders = renders_;
  loop_.run(controller_.updateSettings(controller_.settings().copyWith({.density = 3})));
  EXPECT_EQ(controller_.settings().density(), 3);
  EXPECT_NE(fileContent().find("\"density\":3"), std::string::npos) << fileContent();
  // Even a change that needs no rendering drops the result of the search.
  EXPECT_TRUE(controller_.found().empty());
  EXPECT_EQ(renders_, renders) << "nothing rendered again";

  // The label size does change the pages: the one source is rendered again.
  loop_.run(
      controller_.updateSettings(controller_.settings().copyWith({.size = LabelSize::mm50x30})));
  EXPECT_EQ(renders_, renders + 1);
}

TEST_F(Batch, NewSettingsThatCannotBeRenderedKeepEverythingAndSaveNothing) {
  import({png("a.png")});
  chooseLowEnergyPrinter();
  loop_.run(controller_.findPrinters());
  ASSERT_EQ(controller_.found().size(), 1u);
  // Choosing the printer has already written the file, so an unwanted save would show as a change
  // of this text.
  const std::string saved = fileContent();
  ASSERT_FALSE(saved.empty());
  const PrintSettings settings = controller_.settings();
  const auto preview = controller_.pages()[0].preview;
  const auto ids = pageIds();
  const int renders = renders_;

  failRendering_ = true;
  testing::internal::CaptureStderr();
  // Density alone would be saved without rendering. Changed together with the size it must be held
  // back too, because the render for the new size fails.
  loop_.run(
      controller_.updateSettings(settings.copyWith({.size = LabelSize::mm50x30, .density = 3})));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(renders_, renders + 1) << "the render was tried";
  EXPECT_EQ(controller_.errorText(), kPreviewsFailed);
  // The log carries the text of the exception itself, while the user sees the general message
  // checked above.
  EXPECT_NE(log.find("Pellora: rendering failed"), std::string::npos) << log;
  EXPECT_EQ(controller_.settings(), settings);
  EXPECT_EQ(pageIds(), ids);
  EXPECT_EQ(controller_.pages()[0].preview, preview);
  EXPECT_EQ(controller_.found().size(), 1u);
  EXPECT_EQ(fileContent(), saved) << "nothing saved";
  EXPECT_FALSE(controller_.busy());
}

TEST_F(Batch, CancellingTheDialogOnlyClearsTheMessages) {
  import({png("a.png")});
  // An error and a status message to clear.
  PickedFile bogus = png("bogus.png");
  std::ofstream(bogus.path, std::ios::binary | std::ios::trunc) << "not a picture";
  bogus.size = 13;
  testing::internal::CaptureStderr();
  import({bogus});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(controller_.errorText());
  controller_.cancel();
  // Cancelling sets a status and leaves the error, so both messages are present for the dialog to
  // clear.
  ASSERT_TRUE(controller_.statusText());
  const auto sources = controller_.sources();
  const auto ids = pageIds();
  const PrintSettings settings = controller_.settings();
  const int renders = renders_;
  // The imports above have filled this list. Emptied here, it can only be filled again by opening
  // the dialog.
  picker_.offered.clear();

  // An empty list of files is how the dialog reports that it was cancelled.
  picker_.answers.push_back({});
  loop_.run(controller_.importFiles());
  EXPECT_FALSE(picker_.offered.empty()) << "the dialog was shown";
  EXPECT_FALSE(controller_.errorText());
  EXPECT_FALSE(controller_.statusText());
  ASSERT_EQ(controller_.sources().size(), sources.size());
  EXPECT_EQ(controller_.sources()[0].id, sources[0].id);
  EXPECT_EQ(pageIds(), ids);
  EXPECT_EQ(controller_.settings(), settings);
  EXPECT_EQ(renders_, renders);
  // Neither importing nor cancelling writes settings, so the file has not been created at all in
  // this test.
  EXPECT_FALSE(fs::exists(file())) << "nothing saved";
  EXPECT_FALSE(controller_.busy());
}

TEST_F(Batch, ImportsTestLabelsAndNewSettingsDoNothingDuringAPrintRunOrASearch) {
  import({png("a.png")});
  // A search for this printer takes loop time, which keeps both operations running long enough to
  // be interrupted.
  chooseLowEnergyPrinter();
  struct Case {
    std::string what;
    std::function<Task<void>()> begin;
    std::function<bool()> running;
  };
  // Each operation comes with its own sign that it is still running: `busy()` for the print run,
  // `searching()` for the search.
  const std::vector<Case> cases = {
      {"print run", [&] { return controller_.printLabels(); }, [&] { return controller_.busy(); }},
      {"search", [&] { return controller_.findPrinters(); },
       [&] { return controller_.searching(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.begin());
    ASSERT_TRUE(c.running());
    const std::string saved = fileContent();
    const auto ids = pageIds();
    const PrintSettings settings = controller_.settings();
    const auto error = controller_.errorText();
    const int renders = renders_;
    const int announcements = announcements_;
    // Replaces whatever is queued with one answer. It must still be there afterwards, which shows
    // that the dialog was not asked.
    picker_.answers = {{png("b.png")}};
    picker_.offered.clear();

    start(controller_.importFiles());
    start(controller_.addTestLabel());
    // Both kinds of change are tried: a new size would need rendering, a new density would only be
    // saved.
    start(controller_.updateSettings(settings.copyWith({.size = LabelSize::mm50x30})));
    start(controller_.updateSettings(settings.copyWith({.density = 2})));
    EXPECT_TRUE(picker_.offered.empty()) << "no dialog";
    EXPECT_EQ(picker_.answers.size(), 1u);
    EXPECT_EQ(pageIds(), ids);
    EXPECT_EQ(controller_.settings(), settings);
    EXPECT_EQ(controller_.errorText(), error);
    EXPECT_EQ(renders_, renders);
    EXPECT_EQ(fileContent(), saved);
    // A refused call does not even announce a change, so listeners see nothing of it.
    EXPECT_EQ(announcements_, announcements);
    while (c.running()) ASSERT_TRUE(loop_.runNextTimer());
  }
  // The dialog's answer waited for an import that was allowed to run.
  loop_.run(controller_.importFiles());
  EXPECT_TRUE(picker_.answers.empty());
  // The picture from the start and the one whose answer had stayed in the queue.
  EXPECT_EQ(controller_.pages().size(), 2u);
}

TEST_F(Batch, TogglingCopiesAndClearingDoNothingDuringAPrintRunButWorkDuringASearch) {
  import({png("a.png"), png("b.png")});
  chooseLowEnergyPrinter();
  // A copy, so the id stays valid whatever happens to the pages.
  const std::string first = controller_.pages()[0].id;

  start(controller_.printLabels());
  ASSERT_TRUE(controller_.printing());
  const int announcements = announcements_;
  // All three return at once without an error, so the refusal shows only in the unchanged values
  // and the unchanged count of announcements.
  controller_.toggle(first);
  controller_.setCopies(5);
  controller_.clear();
  EXPECT_EQ(controller_.selectedCount(), 2);
  EXPECT_EQ(controller_.copies(), 1);
  EXPECT_EQ(controller_.pages().size(), 2u);
  EXPECT_EQ(controller_.sources().size(), 2u);
  EXPECT_EQ(announcements_, announcements);
  while (controller_.busy()) ASSERT_TRUE(loop_.runNextTimer());
  EXPECT_FALSE(controller_.errorText()) << *controller_.errorText();

  start(controller_.findPrinters());
  ASSERT_TRUE(controller_.searching());
  // The same three calls as during the print run, now expected to take effect while the search
  // goes on.
  controller_.toggle(first);
  EXPECT_EQ(controller_.selectedCount(), 1);
  controller_.setCopies(5);
  EXPECT_EQ(controller_.copies(), 5);
  controller_.clear();
  EXPECT_TRUE(controller_.pages().empty());
  EXPECT_TRUE(controller_.sources().empty());
  // Lets the search run out after the batch has been cleared; it must end normally without any
  // pages.
  loop_.advance(9s);
  EXPECT_FALSE(controller_.searching());
}

TEST_F(Batch, TestLabelCopiesAndClear) {
  // Without trimming the 800 × 1200 picture lands on the 100 × 150 mm label dot for dot.
  loop_.run(controller_.updateSettings(controller_.settings().copyWith({.trim = false})));
  loop_.run(controller_.addTestLabel());
  ASSERT_FALSE(controller_.errorText()) << *controller_.errorText();
  ASSERT_EQ(controller_.sources().size(), 1u);
  EXPECT_EQ(controller_.sources()[0].name, "Test label.png");
  // Generated labels have ids starting with "test:".
  EXPECT_EQ(controller_.sources()[0].id.rfind("test:", 0), 0u);
  ASSERT_EQ(controller_.pages().size(), 1u);
  const MonoBitmap& label = controller_.pages()[0].bitmap;
  EXPECT_EQ(label.width(), 800);
  EXPECT_EQ(label.height(), 1200);
  // The border and the first bar are where they were drawn.
  EXPECT_TRUE(label.printed(9, 600));
  // This point lies inside the first bar. The one checked next, at 50, lies between the border and
  // that bar and must stay white, so a shifted or scaled picture would be noticed.
  EXPECT_TRUE(label.printed(72, 500));
  EXPECT_FALSE(label.printed(50, 500));

  // Copies are held within 1 to 99: 0 becomes 1 and 150 becomes 99.
  controller_.setCopies(0);
  EXPECT_EQ(controller_.copies(), 1);
  controller_.setCopies(150);
  EXPECT_EQ(controller_.copies(), 99);
  controller_.clear();
  EXPECT_TRUE(controller_.pages().empty());
  EXPECT_TRUE(controller_.sources().empty());
}

}  // namespace
}  // namespace pellora
