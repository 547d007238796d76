// The virtual classic printer: its LZO1X decoder (checked against liblzo2's compressor), its
// command reader, and whole conversations with the printer link on virtual time.
#include "sim/virtual_classic_printer.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <random>
#include <string>
#include <vector>

#include "app/core/label_encoding.h"
#include "app/core/phomemo_link.h"
#include "app/core/print_problem.h"
#include "async/virtual_loop.h"
#include "sim/command_stream.h"
#include "sim/lzo1x_decompress.h"
#include "tests/support/same_dots.h"
#include "tests/support/sample_label.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using sim::ClassicBehaviour;
using sim::VirtualClassicPrinter;

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// liblzo2's own LZO1X-1 compressor: an encoder nobody here wrote.
Bytes referenceCompress(const Bytes& input) {
  // A function-local static, so lzo_init runs once, on the first call, before liblzo2 is asked to
  // compress.
  static const bool ready = lzo_init() == LZO_E_OK;
  EXPECT_TRUE(ready);
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  // Room for input that does not shrink: LZO can grow a block by about a sixteenth plus a
  // constant, so 1 byte of input gets 68 bytes. The resize below cuts the buffer to the length
  // liblzo2 wrote.
  Bytes out(input.size() + input.size() / 16 + 64 + 3);
  lzo_uint length = out.size();
  EXPECT_EQ(lzo1x_1_compress(input.data(), input.size(), out.data(), &length, work.data()),
            LZO_E_OK);
  out.resize(length);
  return out;
}

TEST(Lzo1xDecompress, KnownBlocks) {
  // 0x11 0x00 0x00 is the LZO1X end marker. A first byte above 17 stands for that many literals
  // plus 17: 0x14 is 20, so 3 literals follow, and 0x12 is 18, so 1 follows.
  EXPECT_EQ(sim::lzo1xDecompress(Bytes{0x11, 0x00, 0x00}, 10), Bytes{});
  EXPECT_EQ(sim::lzo1xDecompress(Bytes{0x14, 'A', 'B', 'C', 0x11, 0x00, 0x00}, 10), bytesOf("ABC"));
  EXPECT_EQ(sim::lzo1xDecompress(Bytes{0x12, 0x55, 0x11, 0x00, 0x00}, 10), Bytes{0x55});
}

TEST(Lzo1xDecompress, RestoresWhatLiblzo2Compresses) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<Bytes> inputs;
  // Sizes sit on both sides of format limits. 238 literals still fit the short opening form (17 +
  // 238 = 255) and 239 do not, while 70000 goes beyond the 49151 bytes a match can reach back.
  for (std::size_t size : {1u, 3u, 4u, 17u, 18u, 19u, 238u, 239u, 300u, 4096u, 49152u, 70000u}) {
    Bytes noise(size), runs(size), text(size);
    for (std::size_t i = 0; i < size; ++i) {
      noise[i] = static_cast<std::uint8_t>(random());
      // Bytes 0 to 699 are 0xFF, 700 to 2099 are zeros with 0x3C at multiples of 5, then 0xFF
      // again from 2100. Inputs below 700 bytes are therefore one single run.
      runs[i] = static_cast<std::uint8_t>((i / 700) % 3 == 0 ? 0xFF : (i % 5 ? 0x00 : 0x3C));
      text[i] = static_cast<std::uint8_t>("the quick brown fox "[random() % 20]);
    }
    inputs.push_back(noise);
    inputs.push_back(runs);
    inputs.push_back(text);
  }
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    // The limit equals the restored size, so a block that fills it exactly has to be accepted.
    EXPECT_EQ(sim::lzo1xDecompress(referenceCompress(input), input.size()), input);
  }
}

TEST(Lzo1xDecompress, RefusesMalformedBlocks) {
  const Bytes good = referenceCompress(Bytes(5000, 0x42));
  struct Case {
    const char* what;
    Bytes block;
    std::size_t max;
  };
  // The cut block loses two of the three end marker bytes. The early match copies from 2041 bytes
  // back (1 + 255 * 8) when one byte has been written. 0x20 promises 15 literals but one follows.
  // In the zero run each zero byte lengthens a count whose end never comes.
  const std::vector<Case> cases = {
      {"empty", {}, 100},
      {"cut short", Bytes(good.begin(), good.end() - 2), 5000},
      {"larger than allowed", good, 4999},
      {"bytes after the end",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }(),
       5000},
      {"match before the start", {0x12, 0x41, 0x40, 0xFF, 0x11, 0x00, 0x00}, 100},
      {"literals past the end", {0x20 + 0x00, 0x41}, 100},
      {"long zero run", Bytes(1000, 0x00), 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(sim::lzo1xDecompress(c.block, c.max), sim::LzoError);
  }
}

// A raster of `rowBytes` × `rows` with a diagonal and a frame, as the encoder would pack it.
Bytes testRaster(int rowBytes, int rows) {
  // A set bit is blank paper and a cleared bit a printed dot, so the raster starts blank and the
  // loop clears bits.
  Bytes raster(static_cast<std::size_t>(rowBytes * rows), 0xFF);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < rowBytes * 8; ++x) {
      if (x == y % (rowBytes * 8) || y == 0 || x == 0 || (x / 3 + y / 5) % 7 == 0) {
        // The leftmost dot of a byte is its highest bit: x = 10 lies in byte 1 with mask 0x20, so
        // that byte is ANDed with 0xDF.
        raster[static_cast<std::size_t>(y * rowBytes + x / 8)] &=
            static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
      }
    }
  }
  return raster;
}

bool printedAt(const Bytes& raster, int rowBytes, int x, int y) {
  return (raster[static_cast<std::size_t>(y * rowBytes + x / 8)] & (0x80u >> (x % 8))) == 0;
}

// A compressed job built around liblzo2, in mode 3 (one block) or 4 (segments).
Bytes referenceJob(const Bytes& raster, int rowBytes, int rows, bool segmented) {
  Bytes data;
  if (segmented) {
    // Each segment holds 4096 raster bytes and the last one the rest: 13 * 700 = 9100 bytes make
    // segments of 4096, 4096 and 908.
    for (std::size_t at = 0; at < raster.size(); at += 4096) {
      const Bytes slice(
          raster.begin() + static_cast<std::ptrdiff_t>(at),
          raster.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4096, raster.size())));
      const Bytes block = referenceCompress(slice);
      // The compressed length goes first, low byte first: 300 becomes 2C 01 00 00.
      for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<std::uint8_t>(block.size() >> (8 * i)));
      data.insert(data.end(), block.begin(), block.end());
    }
    // A zero length ends the segments. The mode 4 header gives no total size, so this is what
    // tells a reader where the data stops.
    data.insert(data.end(), {0, 0, 0, 0});
  } else {
    data = referenceCompress(raster);
  }
  // Mode 3 names the byte count in the header, because compressed data may itself contain line
  // ends and cannot be delimited by them.
  std::string header =
      "\r\nDENSITY 8\r\nSPEED 4\r\nREFERENCE 0,0\r\nOFFSET 0 mm\r\n"
      "SIZE 10 mm,10 mm\r\nGAP 2.00 mm,0.00 mm\r\nDIRECTION 0,0\r\nCLS\r\n"
      "BITMAP 0,0," +
      std::to_string(rowBytes) + "," + std::to_string(rows) + "," +
      (segmented ? "4," : "3," + std::to_string(data.size()) + ",");
  Bytes job = bytesOf(header);
  job.insert(job.end(), data.begin(), data.end());
  const Bytes trailer = bytesOf("\r\nPRINT 1,1\r\n");
  job.insert(job.end(), trailer.begin(), trailer.end());
  return job;
}

// The size is checked first so that the loops stay inside both images. ASSERT leaves at the first
// wrong dot instead of reporting thousands.
void expectPrinted(const sim::PrintedLabel& label, const Bytes& raster, int rowBytes, int rows) {
  const MonoBitmap dots = label.bitmap();
  ASSERT_EQ(dots.width(), rowBytes * 8);
  ASSERT_EQ(dots.height(), rows);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < rowBytes * 8; ++x) {
      ASSERT_EQ(dots.printed(x, y), printedAt(raster, rowBytes, x, y)) << x << "," << y;
    }
  }
}

TEST(CommandStream, ReadsJobsFedInAnyPiecesAndReportsMalformedOnes) {
  const Bytes raster = testRaster(13, 700);
  Bytes stream = referenceJob(raster, 13, 700, false);
  const Bytes second = referenceJob(raster, 13, 700, true);
  stream.insert(stream.end(), second.begin(), second.end());
  // The last BITMAP announces 5 bytes for a 2 by 2 byte raster, but they are an end marker
  // followed by two stray zeros. The text contains zero bytes, so its length is taken from sizeof,
  // less the terminator.
  const char brokenText[] =
      "BITMAP 0,0,200,10,1,\r\nPRINT 1,1\r\nBITMAP 0,0,2,2,3,5,\x11\x00\x00\x00\x00\r\n";
  const Bytes broken = bytesOf(std::string_view(brokenText, sizeof brokenText - 1));
  stream.insert(stream.end(), broken.begin(), broken.end());

  // One byte at a time splits commands, lengths and blocks at each possible place; the last size
  // feeds the whole stream at once.
  for (const std::size_t piece : std::vector<std::size_t>{1, 7, 512, stream.size()}) {
    SCOPED_TRACE(piece);
    std::vector<sim::PrintedLabel> labels;
    std::vector<std::string> errors;
    sim::CommandStream reader({.query = {},
                               .printed = [&](sim::PrintedLabel l) { labels.push_back(l); },
                               .error = [&](const std::string& e) { errors.push_back(e); }});
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
    }
    ASSERT_EQ(labels.size(), 2u);
    expectPrinted(labels[0], raster, 13, 700);
    expectPrinted(labels[1], raster, 13, 700);
    EXPECT_EQ(labels[0].mode, 3);
    EXPECT_EQ(labels[1].mode, 4);
    EXPECT_EQ(labels[0].commands.front(), "DENSITY 8");
    EXPECT_EQ(labels[0].commands.back(), "CLS");
    // Exactly three shows that the two good jobs raised nothing and that the reader goes on with
    // later commands after an error.
    EXPECT_EQ(errors.size(), 3u) << "too wide, PRINT without a label, a bad block";
  }
}

// The link talking to a virtual printer through a loop-time connection.
struct Conversation {
  explicit Conversation(ClassicBehaviour behaviour)
      : printer(loop, std::move(behaviour)),
        link(
            loop,
            [this](Bytes bytes) -> Task<void> {
              // The write finishes without suspending, so it takes no virtual time of its own.
              printer.fromHost(bytes);
              co_return;
            },
            [this] { return printer.connected(); }) {
    // Connected in the body because the callback uses link, which is the last member to be built.
    printer.connect([this](std::vector<std::uint8_t> bytes) { link.receive(bytes); });
  }
  // The order matters: members are built as declared, and printer and link both take the loop. The
  // lambdas keep this, so a Conversation has to stay where it was built.
  VirtualLoop loop;
  VirtualClassicPrinter printer;
  PhomemoLink link;
};

TEST(VirtualClassicPrinter, PrintsWhatTheLinkSendsInEveryMode) {
  const Bytes raster = testRaster(100, 300);
  struct Case {
    const char* what;
    ClassicBehaviour behaviour;
    bool framed;
  };
  const std::vector<Case> cases = {
      {"framing printer", {}, true},
      {"framing, slow, split and noisy replies",
       {.latency = 30ms, .splitReplies = 1, .noise = true},
       true},
      {"framing, every frame refused twice", {.rejections = 2}, true},
      {"never acknowledges", {.acknowledges = false}, false},
  };
  for (const Case& c : cases) {
    for (const bool segmented : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (segmented ? ", segmented" : ", one block"));
      // A new loop, printer and link for each run, so labels and errors do not carry over.
      Conversation talk(c.behaviour);
      talk.loop.run(talk.link.open(PrinterProfile::phomemo241));
      EXPECT_EQ(talk.link.replies().framed(), c.framed);
      // A refused hello is an acknowledgement all the same, but its query went unheard.
      EXPECT_EQ(talk.link.replies().answer("GETSN").has_value(), c.behaviour.rejections == 0);
      EXPECT_EQ(talk.link.replies().answer("GETCAP"), "CLOSE");
      talk.loop.run(talk.link.send(
          referenceJob(raster, 100, 300, segmented), [] {}, [](double) {}));
      // The message is evaluated only on failure, so front() is not called on an empty list.
      EXPECT_TRUE(talk.printer.errors().empty()) << talk.printer.errors().front();
      // With refused frames this also shows that sending them again does not print the label
      // twice.
      ASSERT_EQ(talk.printer.labels().size(), 1u);
      expectPrinted(talk.printer.labels()[0], raster, 100, 300);
    }
  }
}

TEST(VirtualClassicPrinter, CoverOpenSilenceAndDroppedLinks) {
  {
    // The cover is reported while opening, so the problem appears before a label is sent.
    Conversation talk({.cover = "OPEN"});
    EXPECT_THROW(talk.loop.run(talk.link.open(PrinterProfile::phomemo520)), PrintProblem);
  }
  {
    Conversation talk({.serial = std::nullopt,
                       .version = std::nullopt,
                       .bitmapMode = std::nullopt,
                       .cover = std::nullopt});
    talk.loop.run(talk.link.open(PrinterProfile::phomemo241));
    // Frames are still acknowledged here; only the answers are missing. On virtual time the wait
    // can be checked to the millisecond without a real delay.
    EXPECT_EQ(talk.loop.elapsed(), 1500ms);
    EXPECT_EQ(talk.printer.queries(),
              (std::vector<std::string>{"GETSN", "GETBMAPMODE", "GETVERSION", "GETCAP", "BTVER"}));
  }
  {
    // Frames sent while opening count too, so the link drops on the fourth frame overall, during
    // the send.
    Conversation talk({.dropAfterFrames = 4});
    talk.loop.run(talk.link.open(PrinterProfile::phomemo241));
    try {
      talk.loop.run(talk.link.send(
          Bytes(2000, 0x55), [] {}, [](double) {}));
      // Reached if send returns normally, which would report an unconfirmed label as printed.
      FAIL();
    } catch (const PrintProblem& problem) {
      EXPECT_EQ(problem.message(), kNotConfirmed);
    }
    EXPECT_EQ(talk.printer.framesReceived(), 4);
    EXPECT_FALSE(talk.printer.connected());
  }
  {
    // A printer that never acknowledges reads plain packets: it drops after that many writes.
    Conversation talk({.acknowledges = false, .dropAfterFrames = 8});
    talk.loop.run(talk.link.open(PrinterProfile::phomemo241));
    const int afterOpen = talk.printer.framesReceived();
    // Opening has to leave some of the 8 writes over, or the drop would not fall within the send.
    ASSERT_LT(afterOpen, 8);
    try {
      talk.loop.run(talk.link.send(
          Bytes(20000, 0x55), [] {}, [](double) {}));
    } catch (const PrintProblem&) {
      // Whether the link notices before its last packet is the link's business.
    }
    EXPECT_EQ(talk.printer.framesReceived(), 8);
    EXPECT_FALSE(talk.printer.connected());
  }
}

TEST(VirtualClassicPrinter, RefusesAFrameWithABadChecksum) {
  Conversation talk({});
  Bytes frame = phomemoFrame(bytesOf("CLS\r\n"));
  // One flipped bit near the end of the frame must be enough to have it refused. The frame goes
  // straight to the printer, past the link, so nothing sends it again.
  frame[frame.size() - 2] ^= 0x01;
  talk.printer.fromHost(frame);
  // Gives a reply that is waiting on the loop the time to arrive.
  talk.loop.advance(1ms);
  EXPECT_EQ(talk.link.acks(), (std::vector<PrinterReply>{PrinterReply::rejected}));
  EXPECT_EQ(talk.printer.errors().size(), 1u);
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

TEST(VirtualClassicPrinter, PrintsEncodedLabelsDotForDot) {
  // 813 is 101 * 8 + 5, so the last byte of a packed row is only partly covered by the label.
  const MonoBitmap label = test_support::sampleLabel(813, 1219, 3);
  struct Case {
    const char* what;
    ClassicBehaviour behaviour;
    PrinterProfile profile;
    bool segmented;
  };
  // With the same profile, serial Q232XYZ leads to segments and Q100 to one block, while the D520
  // profile gets segments with the default serial.
  const std::vector<Case> cases = {
      {"framed, one block", {.serial = "Q100"}, PrinterProfile::phomemo241, false},
      {"framed, segments (D520)", {}, PrinterProfile::phomemo520, true},
      {"plain, segments by serial",
       {.acknowledges = false, .serial = "Q232XYZ"},
       PrinterProfile::phomemo241,
       true},
      {"plain, one block",
       {.acknowledges = false, .serial = "Q100"},
       PrinterProfile::phomemo241,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Conversation talk(c.behaviour);
    talk.loop.run(talk.link.open(c.profile));
    // Checked before printing, since the encoder below packs the label the way the link says.
    ASSERT_EQ(talk.link.segmented(), c.segmented);
    const auto settings = PrintSettings().copyWith({.profile = c.profile, .density = 11});
    // The second copy uses the same connection, so anything left over from the first job would
    // show.
    for (int copy = 0; copy < 2; ++copy) {
      talk.loop.run(talk.link.send(
          encodeLabel(label, settings, talk.link.segmented()), [] {}, [](double) {}));
    }
    ASSERT_TRUE(talk.printer.errors().empty()) << talk.printer.errors().front();
    ASSERT_EQ(talk.printer.labels().size(), 2u);
    for (const auto& printed : talk.printer.labels()) {
      EXPECT_EQ(printed.mode, c.segmented ? 4 : 3);
      EXPECT_EQ(printed.commands[0], "DENSITY 11");
      test_support::expectSameDots(printed.bitmap(), label);
    }
  }
}

TEST(VirtualClassicPrinter, TellsWhenTheFirstBytesOfEachConnectionArrived) {
  VirtualLoop loop;
  VirtualClassicPrinter printer(loop, ClassicBehaviour{});
  printer.connect([](Bytes) {});
  loop.advance(250ms);
  // An empty write must not start the clock.
  printer.fromHost(Bytes{});
  EXPECT_TRUE(printer.firstBytes().empty()) << "nothing arrived yet";
  printer.fromHost(bytesOf("SS"));
  const TimePoint first = loop.now();
  loop.advance(100ms);
  // More bytes on the same connection must not add a second time.
  printer.fromHost(bytesOf("S\n"));
  printer.drop();
  loop.advance(1s);
  printer.fromHost(bytesOf("SSS\n"));
  EXPECT_EQ(printer.firstBytes(), std::vector<TimePoint>{first}) << "bytes after the drop count";
  // A new connection gets its own entry, at 250 + 100 + 1000 + 2000 = 3350 ms of virtual time
  // against 250 ms for the first.
  printer.connect([](Bytes) {});
  loop.advance(2s);
  printer.fromHost(bytesOf("SSS\n"));
  EXPECT_EQ(printer.firstBytes(), (std::vector<TimePoint>{first, loop.now()}));
}

}  // namespace
}  // namespace pellora
