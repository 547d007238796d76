// The simulated Low Energy client and its virtual printers: what a program that chooses them
// gets (events, refusals, the job language read back into dots).
#include "app/services/bluetooth/simulated_low_energy_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/label_encoding.h"
#include "app/core/print_settings.h"
#include "async/virtual_loop.h"
#include "tests/support/sample_label.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;

// Only `LowEnergyError` becomes text. Any other exception passes through and fails the test.
std::string failureOf(VirtualLoop& loop, Task<void> task) {
  try {
    loop.run(std::move(task));
  } catch (const LowEnergyError& error) {
    return error.what();
  }
  return "";
}

TEST(SimulatedLowEnergyClient, ReportsConnectionsOnTheLoopOnlyToCurrentListeners) {
  VirtualLoop loop;
  SimulatedLowEnergyClient radio(loop);
  radio.addPrinter("AA", {.connectTime = 2s});
  std::vector<std::string> heard;
  Subscription first = radio.connectionState(
      "AA", [&](bool up) { heard.push_back(up ? "first up" : "first down"); });
  Subscription second = radio.connectionState(
      "AA", [&](bool up) { heard.push_back(up ? "second up" : "second down"); });
  loop.run(radio.connect("AA"));
  // Virtual time: the two seconds of `connectTime` pass on the loop's clock, without real waiting.
  EXPECT_EQ(loop.elapsed(), 2s);
  // Delivers the pending "up" reports while both listeners are subscribed. Ending the second one
  // before the link drops is why "second down" is absent below.
  loop.runUntilIdle();
  second.end();
  radio.dropLink("AA");
  loop.runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::string>{"first up", "second up", "first down"}));
}

TEST(SimulatedLowEnergyClient, RefusesWhatTheRealOneWouldRefuse) {
  VirtualLoop loop;
  SimulatedLowEnergyClient radio(loop);
  // This printer takes only writes without response. The last argument of `write` selects that
  // kind when true, so the same bytes are refused with false and accepted with true.
  radio.addPrinter("AA", {.write = false});
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  const std::string service = "49535343-fe7d-4ae5-8fa9-9fafd205e455";
  const std::string characteristic = "49535343-8841-43f4-a8d4-ecbe34729bb3";
  EXPECT_EQ(failureOf(loop, radio.write("AA", service, characteristic, bytes, true)),
            "The device AA is not connected.");
  loop.run(radio.connect("AA"));
  EXPECT_EQ(failureOf(loop, radio.write("AA", service, characteristic, bytes, false)),
            "The characteristic does not take writes with response.");
  EXPECT_EQ(failureOf(loop, radio.write("AA", service, "2a00", bytes, true)),
            "The device AA has no characteristic 2a00.");
  EXPECT_EQ(failureOf(loop, radio.connect("nobody")),
            "The device nobody did not connect within 60 seconds.");
  EXPECT_EQ(failureOf(loop, radio.write("AA", service, characteristic, bytes, true)), "");
  // Just the three bytes of the accepted write arrived; the refused ones left nothing behind.
  EXPECT_EQ(radio.printer("AA").written(), bytes);
}

TEST(SimulatedLowEnergyClient, WritesTakeTheirTimeWithAndWithoutResponse) {
  VirtualLoop loop;
  SimulatedLowEnergyClient radio(loop);
  radio.addPrinter("AA", {.writeTime = 30ms, .writeWithoutResponseTime = 20ms});
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  const std::string service = "49535343-fe7d-4ae5-8fa9-9fafd205e455";
  const std::string characteristic = "49535343-8841-43f4-a8d4-ecbe34729bb3";
  loop.run(radio.connect("AA"));
  const auto start = loop.elapsed();
  loop.run(radio.write("AA", service, characteristic, bytes, true));
  // The flag true means without response, so 20 ms pass here; the write with response adds 30 ms,
  // 50 ms in total.
  EXPECT_EQ(loop.elapsed() - start, 20ms);
  loop.run(radio.write("AA", service, characteristic, bytes, false));
  EXPECT_EQ(loop.elapsed() - start, 50ms);
}

TEST(VirtualLowEnergyPrinter, PrintsAPlainJobWrittenInPiecesOfAnySize) {
  // 813 is no multiple of 8: a row needs 102 bytes, which is 816 dots, so three padding columns
  // follow the label.
  const MonoBitmap label = test_support::sampleLabel(813, 300, 3);
  const auto settings = PrintSettings().copyWith({.profile = PrinterProfile::munbyn});
  const auto job = encodeLabel(label, settings);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{20}, std::size_t{180}, job.size()}) {
    SCOPED_TRACE(piece);
    // A new printer for each piece size, so that no half-read job or label carries over.
    sim::VirtualLowEnergyPrinter printer;
    for (std::size_t offset = 0; offset < job.size(); offset += piece) {
      // The last piece may be shorter. Pieces of one byte split every command and number of the
      // job, which the printer has to put together again.
      const auto end = std::min(job.size(), offset + piece);
      printer.receive(std::span(job).subspan(offset, end - offset), true, TimePoint{});
    }
    // The message is evaluated only when the assertion fails, and then `errors()` has a first
    // element.
    ASSERT_TRUE(printer.errors().empty()) << printer.errors().front();
    ASSERT_EQ(printer.labels().size(), 1u);
    const auto& printed = printer.labels()[0];
    EXPECT_EQ(printed.mode, 1);
    EXPECT_EQ(printed.x, -8);
    const MonoBitmap dots = printed.bitmap();
    ASSERT_EQ(dots.height(), label.height());
    ASSERT_EQ(dots.width(), 816);
    for (int y = 0; y < label.height(); ++y) {
      for (int x = 0; x < dots.width(); ++x) {
        // Columns 813 to 815 must stay blank. The width check comes first so that `label` is not
        // asked for dots beyond its edge.
        ASSERT_EQ(dots.printed(x, y), x < label.width() && label.printed(x, y));
      }
    }
  }
}

}  // namespace
}  // namespace pellora
