// Print runs end to end: the controller's batch printed through Delivery, BluetoothPrinter, the
// Kelvaro client and the plug-in (classic models) or the simulated Low Energy client, into
// virtual printers that must print the batch's dots, in order, with copies.
#include <QImage>
#include <QPainter>

#include "app/core/phomemo_link.h"
#include "app/core/print_problem.h"
#include "tests/controller/controller_fixture.h"
#include "tests/support/same_dots.h"
#include "tests/support/sample_pdf.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// Fixture for whole runs: it fills the controller with distinguishable pages, attaches a virtual
// printer and compares what that printer received. It also records the status texts, since a run
// passes through many and the controller keeps only the latest.
class PrintRun : public Controller {
 protected:
  PrintRun() {
    watching_ = controller_.addListener([this] {
      const auto& status = controller_.statusText();
      // Announcements also come for progress, with the status unchanged, so a text equal to the
      // last one recorded is skipped. Only neighbours are compared; a text that returns later is
      // recorded again.
      if (status && (statuses_.empty() || statuses_.back() != *status)) {
        statuses_.push_back(*status);
      }
    });
  }

  // Pictures that differ, so that the printed order shows: a block `n` tenths across.
  void importPictures(int count) {
    // The files are really written to disk, because the picker's answer only carries name, size
    // and path. The blocks are 40 dots wide per step on a 400-dot picture: 40 for the first, 80
    // for the second, so counts above 10 would no longer differ.
    std::vector<PickedFile> files;
    fs::create_directories(root_);
    for (int n = 1; n <= count; ++n) {
      QImage picture(400, 600, QImage::Format_RGB32);
      picture.fill(Qt::white);
      // The painter is a temporary and finishes at the end of this statement, before the picture
      // is saved.
      QPainter(&picture).fillRect(0, 0, 40 * n, 60, Qt::black);
      const fs::path path = root_ / ("picture" + std::to_string(n) + ".png");
      picture.save(QString::fromStdString(path.string()), "PNG");
      files.push_back({path.filename().string(), fs::file_size(path), path});
    }
    // The answer must be queued before the import, which asks the picker for it.
    picker_.answers.push_back(std::move(files));
    loop_.run(controller_.importFiles());
    // Checks the total, not the number added, so the controller must hold no pages beforehand. A
    // fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(controller_.pages().size(), static_cast<std::size_t>(count));
  }

  // A PDF whose pages differ in the same way: page n has a block n tenths across.
  void importPdf(int pages) {
    const fs::path path = root_ / "labels.pdf";
    test_support::writeSamplePdf(path, pages, "Order");
    picker_.answers.push_back({{"labels.pdf", fs::file_size(path), path}});
    loop_.run(controller_.importFiles());
    ASSERT_EQ(controller_.pages().size(), static_cast<std::size_t>(pages));
  }

  // Switches the model first and selects the device second, because the chosen printer is
  // remembered per model. The virtual printer is registered in between, so that it exists when it
  // is selected.
  PrinterDevice choose(PrinterProfile profile, const sim::VirtualPrinterOptions& options = {}) {
    loop_.run(controller_.updateSettings(controller_.settings().copyWith({.profile = profile})));
    PrinterDevice device = bluetooth_.addPrinter(profile, options);
    loop_.run(controller_.selectDevice(device));
    return device;
  }

  // Every printed label carries the dots of the page at `order[i]`.
  void expectPrinted(const PrinterDevice& device, const std::vector<int>& order) {
    // Errors the virtual printer noted are checked first, as they explain a wrong count or wrong
    // dots better than the comparisons do.
    const auto& printed = bluetooth_.printed(device);
    ASSERT_TRUE(bluetooth_.errors(device).empty()) << bluetooth_.errors(device).front();
    // Fatal, because the loop indexes the printed labels by the positions in the expected order.
    ASSERT_EQ(printed.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(i);
      const MonoBitmap& page = controller_.pages()[static_cast<std::size_t>(order[i])].bitmap;
      // Stops at the first label that differs instead of reporting every later one as well.
      ASSERT_NO_FATAL_FAILURE(test_support::expectSameDots(printed[i].bitmap(), page));
    }
  }

  // Declared before the subscription so that it is destroyed after it: the listener writes to this
  // vector and must end first.
  std::vector<std::string> statuses_;
  Subscription watching_;
};

// Collated means whole sets one after another: two pages in three copies come out as 0, 1, 0, 1,
// 0, 1 and not 0, 0, 0, 1, 1, 1.
TEST_F(PrintRun, APdfOfTwoPagesInThreeCopiesPrintsCollatedOnEveryModel) {
  for (const PrinterProfile profile :
       {PrinterProfile::phomemo241, PrinterProfile::phomemo520, PrinterProfile::munbyn}) {
    SCOPED_TRACE(std::string(profile.id()));
    importPdf(2);
    const PrinterDevice device = choose(profile);
    // If both pages had the same dots, a wrong order would go unnoticed.
    ASSERT_NE(controller_.pages()[0].bitmap.pixels(), controller_.pages()[1].bitmap.pixels());
    controller_.setCopies(3);
    // Drops texts recorded while importing and choosing, so the list compared below covers the run
    // alone.
    statuses_.clear();
    ASSERT_TRUE(controller_.canPrint());
    loop_.run(controller_.printLabels());

    expectPrinted(device, {0, 1, 0, 1, 0, 1});
    const std::vector<std::string> expected = {"Connecting to " + device.name + "\u2026",
                                               "Sending label 1 of 6",
                                               "Sending label 2 of 6",
                                               "Sending label 3 of 6",
                                               "Sending label 4 of 6",
                                               "Sending label 5 of 6",
                                               "Sending label 6 of 6",
                                               "Sent 6 labels to the printer. Check the paper."};
    EXPECT_EQ(statuses_, expected);
    EXPECT_FALSE(controller_.errorText().has_value());
    EXPECT_FALSE(controller_.busy());
    EXPECT_FALSE(controller_.printing());
    EXPECT_FALSE(controller_.interrupted());
    EXPECT_EQ(controller_.sent(), 6);
    EXPECT_EQ(controller_.total(), 6);
    EXPECT_DOUBLE_EQ(controller_.progress(), 1.0);
    // Disconnected after the run.
    EXPECT_EQ(controller_.printer().connected(), false);
    // Empties the batch, since the import in the next round expects exactly two pages.
    controller_.clear();
  }
}

TEST_F(PrintRun, OneLabelIsSingularAndTheLinkPausesBeforeDisconnecting) {
  importPictures(1);
  const PrinterDevice device = choose(PrinterProfile::phomemo241);
  const TimePoint start = loop_.now();
  loop_.run(controller_.printLabels());
  EXPECT_EQ(statuses_.back(), "Sent 1 label to the printer. Check the paper.");
  expectPrinted(device, {0});
  // Measured on the loop's clock: the run may not finish in less than 1.5 seconds, which covers
  // the pause before the link is closed.
  EXPECT_GE(loop_.now() - start, 1500ms);
  EXPECT_FALSE(bluetooth_.classic().Linked(0xDC0D30000001));
}

TEST_F(PrintRun, StoppingDuringLabelThreeOfSixEndsAtTheNextWriteAndTheNextRunClearsIt) {
  importPictures(2);
  const PrinterDevice device = choose(PrinterProfile::munbyn);
  controller_.setCopies(3);
  bool stopped = false;
  const Subscription stopping = controller_.addListener([&] {
    // Two labels sent of six is a progress of 2/6. Anything above that means label three is partly
    // sent, so the stop lands inside a label and not between two. The flag keeps later
    // announcements from cancelling again.
    if (!stopped && controller_.sent() == 2 && controller_.progress() > 2.0 / 6) {
      stopped = true;
      controller_.cancel();
    }
  });
  loop_.run(controller_.printLabels());
  ASSERT_TRUE(stopped);
  // A stop by the user ends like a failure: an error text, the count of completed labels and the
  // interrupted flag.
  EXPECT_EQ(controller_.errorText(), kPrintingStopped);
  EXPECT_EQ(controller_.statusText(), "2 of 6 labels sent before the interruption.");
  EXPECT_TRUE(controller_.interrupted());
  // The chunk in flight finished; the third label never completed.
  EXPECT_EQ(bluetooth_.printed(device).size(), 2u);
  EXPECT_FALSE(bluetooth_.lowEnergy().linked(device.id));

  stopped = true;  // no stop this time
  controller_.setCopies(1);
  loop_.run(controller_.printLabels());
  EXPECT_FALSE(controller_.interrupted());
  EXPECT_EQ(controller_.statusText(), "Sent 2 labels to the printer. Check the paper.");
}

// Whatever goes wrong, the run must end with its own message, the number of labels completed, and
// a controller that is idle and disconnected. The cases share one controller, so each also shows
// that a run can start after the previous failure.
TEST_F(PrintRun, PrinterFailuresEndInTheirMessagesAndTheCountSent) {
  struct Case {
    std::string name;
    PrinterProfile profile;
    std::string options;
    std::string error;
    int sent;
  };
  // The drop after 700 writes falls in the second label: the first needs 667 and both together
  // need 1,334 for their raster data alone. That is why this is the one case with a label counted
  // as sent.
  const std::vector<Case> cases = {
      {"cover open", PrinterProfile::phomemo241, "cover-open", kCoverOpen, 0},
      // A label is 120,000 raster bytes in 667 writes of 180.
      {"link dropped during label 2", PrinterProfile::munbyn, "drop-after=700",
       "Connection lost. Check the paper before printing again.", 1},
      {"switched off", PrinterProfile::phomemo241, "off",
       "Printing was interrupted. Check the paper before printing again.", 0},
      {"no write characteristic", PrinterProfile::munbyn, "not-writable",
       "The printer\u2019s Bluetooth channel is not writable.", 0},
  };
  importPictures(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Attaches a new virtual printer with the fault for this case, replacing the earlier choice
    // when a model comes up twice.
    choose(c.profile, sim::parseVirtualPrinterOptions(c.options));
    loop_.run(controller_.printLabels());
    EXPECT_EQ(controller_.errorText(), c.error);
    EXPECT_EQ(controller_.statusText(), std::to_string(c.sent) +
                                            " of 2 labels sent before the "
                                            "interruption.");
    EXPECT_TRUE(controller_.interrupted());
    EXPECT_FALSE(controller_.busy());
    EXPECT_FALSE(controller_.printer().connected());
    EXPECT_FALSE(controller_.delivery().running());
  }
}

// A print request that cannot be met returns silently. An unchanged announcement count shows that
// neither a status nor an error was set on the way.
TEST_F(PrintRun, NothingHappensWithoutAPrinterAPageOrDuringASearch) {
  importPictures(1);
  // No printer chosen for the model.
  int before = announcements_;
  loop_.run(controller_.printLabels());
  EXPECT_EQ(announcements_, before);

  const PrinterDevice device = choose(PrinterProfile::munbyn);
  // Deselects the only page, leaving a chosen printer but nothing to print; the second toggle
  // below selects it again.
  controller_.toggle(controller_.pages()[0].id);
  EXPECT_FALSE(controller_.canPrint());
  before = announcements_;
  loop_.run(controller_.printLabels());
  EXPECT_EQ(announcements_, before);
  controller_.toggle(controller_.pages()[0].id);

  // A search takes 8 seconds; printing during it does nothing.
  spawn(loop_, controller_.findPrinters());
  // The spawned search has already run up to its first wait, so it counts as searching before the
  // loop moves on.
  ASSERT_TRUE(controller_.searching());
  EXPECT_FALSE(controller_.canPrint());
  before = announcements_;
  loop_.run(controller_.printLabels());
  EXPECT_EQ(announcements_, before);
  // Nine seconds take the loop past the end of the search, so no search is left pending.
  loop_.advance(9s);
  EXPECT_FALSE(controller_.searching());
  EXPECT_TRUE(bluetooth_.printed(device).empty());
}

// A cancel with no run in progress must not be remembered: the status text changes, but the next
// run still prints its label to the end.
TEST_F(PrintRun, CancelWhileIdleOnlyChangesTheStatus) {
  importPictures(1);
  choose(PrinterProfile::munbyn);
  controller_.cancel();
  EXPECT_EQ(controller_.statusText(), "Stopping after the current Bluetooth write\u2026");
  loop_.run(controller_.printLabels());
  EXPECT_EQ(controller_.statusText(), "Sent 1 label to the printer. Check the paper.");
}

// Adds nothing to the fixture; it groups the tests that call Delivery directly, without the
// controller's own checks in front.
class DeliveryJobs : public Controller {};

// The job is checked as a whole before connecting, so a bad label further back cannot leave a
// half-printed job. The errors are invalid_argument and not PrintProblem.
TEST_F(DeliveryJobs, BadJobsFailBeforeAnyConnection) {
  const PrinterDevice device = bluetooth_.addPrinter(PrinterProfile::phomemo241);
  Delivery& delivery = controller_.delivery();
  const auto settings = PrintSettings().copyWith({.profile = PrinterProfile::phomemo241});
  // Bitmaps take one byte per dot: 816 by 10 needs 8,160 bytes, and 864 by 10 needs 8,640.
  const MonoBitmap fits(816, 10, std::vector<std::uint8_t>(8160, 255));
  const MonoBitmap tooWide(864, 10, std::vector<std::uint8_t>(8640, 255));
  const auto ignore = [](int, int, double) {};
  struct Case {
    std::vector<MonoBitmap> labels;
    int copies;
    std::string message;
  };
  // Covers an empty job and copy counts on either side of the accepted range. In the last case the
  // wide label comes second, so checking only the first one would not be enough.
  const std::vector<Case> cases = {
      {{}, 1, "Invalid print job"},
      {{fits}, 0, "Invalid print job"},
      {{fits}, 100, "Invalid print job"},
      {{fits, tooWide}, 1, "Invalid print settings"},
  };
  for (const Case& c : cases) {
    try {
      loop_.run(delivery.print(c.labels, settings, device, c.copies, ignore));
      // Reached only when print returns normally, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_FALSE(delivery.running());
  }
  // No connection attempt was made in any of the cases.
  EXPECT_EQ(bluetooth_.classic().Connects(0xDC0D30000001), 0);
}

TEST_F(DeliveryJobs, ASecondJobIsRefusedWhileOneRuns) {
  const PrinterDevice device = bluetooth_.addPrinter(PrinterProfile::munbyn);
  Delivery& delivery = controller_.delivery();
  const MonoBitmap label(800, 100, std::vector<std::uint8_t>(80000, 0));
  std::vector<std::tuple<int, int, double>> progress;
  const auto record = [&](int s, int t, double f) { progress.emplace_back(s, t, f); };
  // Starts the first job without waiting for it. The callback refers to local variables, so the
  // job has to be finished before the test returns; the timer loop below sees to that.
  spawn(loop_, delivery.print({label}, PrintSettings(), device, 2, record));
  ASSERT_TRUE(delivery.running());
  try {
    loop_.run(delivery.print({label}, PrintSettings(), device, 1, record));
    ADD_FAILURE() << "the second job ran";
  } catch (const PrintProblem& problem) {
    EXPECT_EQ(problem.message(), "A print job is already running.");
  }
  while (delivery.running()) ASSERT_TRUE(loop_.runNextTimer());
  // Two labels are the two copies of the first job; the refused one added nothing.
  EXPECT_EQ(bluetooth_.printed(device).size(), 2u);
  // Each label's progress runs up to 1 within it, then the count moves on with fraction 0.
  ASSERT_FALSE(progress.empty());
  // Progress is labels sent, total and fraction of the current label. For two copies it passes (0,
  // 2, 1.0) at the end of the first label, then (1, 2, 0.0), and ends at (2, 2, 0.0). The counts
  // of one show that each step is reported once, so a listener adding count and fraction never
  // sees a label twice.
  EXPECT_EQ(progress.back(), std::make_tuple(2, 2, 0.0));
  EXPECT_EQ(std::count(progress.begin(), progress.end(), std::make_tuple(1, 2, 0.0)), 1);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), std::make_tuple(0, 2, 1.0)), 1);
}

}  // namespace
}  // namespace pellora
