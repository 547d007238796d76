// Frames on the wire and the reading of a printer's byte stream.
#include "app/core/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellora {
namespace {

// Checks both directions of the printer link: how a payload is wrapped into a frame, and how
// incoming bytes are sorted into acknowledgements and answer lines. The reader keeps its state
// between calls, so a message may arrive in pieces, and a test that needs a clean start creates a
// new reader. Stored answers then feed the decision whether a model gets segmented rasters. This
// helper turns readable text into the bytes that both sides work on.
Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(PhomemoFrame, ExactFrames) {
  struct Case {
    const char* what;
    Bytes payload;
    Bytes frame;
  };
  // A frame is 7E 01, the payload length with its low byte first, the payload, a checksum and a
  // closing 7E. The checksum starts at 7E and XORs in both length bytes and the payload: for {7E},
  // 7E ^ 01 ^ 00 ^ 7E = 01. Between the opening 7E 01 and the closing 7E, a 7E is sent as 7D 02
  // and a 7D as 7D 01. The length counts payload bytes before escaping, so {7E} has length 1
  // though it takes two bytes.
  const std::vector<Case> cases = {
      {"hello",
       bytesOf("SSSGETSN\r\n"),
       {0x7E, 0x01, 0x0A, 0x00, 0x53, 0x53, 0x53, 0x47, 0x45, 0x54, 0x53, 0x4E, 0x0D, 0x0A, 0x6B,
        0x7E}},
      {"a mark in the payload", {0x7E}, {0x7E, 0x01, 0x01, 0x00, 0x7D, 0x02, 0x01, 0x7E}},
      {"an escape in the payload", {0x7D}, {0x7E, 0x01, 0x01, 0x00, 0x7D, 0x01, 0x02, 0x7E}},
      {"empty: the checksum 7E is escaped", {}, {0x7E, 0x01, 0x00, 0x00, 0x7D, 0x02, 0x7E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(phomemoFrame(c.payload), c.frame);
  }

  // 126 is 7E, so the length byte itself has to be escaped and takes two bytes, which accounts for
  // the 3 in the size below.
  const Bytes long126(126, 0x00);
  const Bytes frame = phomemoFrame(long126);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 5), (Bytes{0x7E, 0x01, 0x7D, 0x02, 0x00}));
  // 126 zero bytes: checksum 7E ^ 7E ^ 00 = 00.
  EXPECT_EQ(frame.size(), 2u + 3u + 126u + 1u + 1u);

  // The largest length that fits in two bytes, FF FF, with a payload that doubles when escaped.
  // The checksum is 7E ^ FF ^ FF ^ 7E = 00 and needs one byte. One byte more would not fit the
  // length field, so it throws.
  const Bytes max(65535, 0x7E);
  EXPECT_EQ(phomemoFrame(max).size(), 2u + 2u + 2u * 65535u + 1u + 1u);
  EXPECT_THROW(phomemoFrame(Bytes(65536, 0)), std::invalid_argument);
}

TEST(PhomemoReplies, AcknowledgementsSplitAndOverlapping) {
  PhomemoReplies replies;
  EXPECT_TRUE(replies.receive(Bytes{0x7E, 0x01}).empty());
  EXPECT_FALSE(replies.framed());
  EXPECT_EQ(replies.receive(Bytes{0x7E}), (std::vector<PrinterReply>{PrinterReply::accepted}));
  EXPECT_TRUE(replies.framed());

  PhomemoReplies overlapping;
  // The middle 7E closes the first acknowledgement and opens the second, so five bytes yield two
  // replies.
  EXPECT_EQ(overlapping.receive(Bytes{0x7E, 0x01, 0x7E, 0x01, 0x7E}),
            (std::vector<PrinterReply>{PrinterReply::accepted, PrinterReply::accepted}));

  PhomemoReplies mixed;
  // 7E 00 7E is no acknowledgement, but its last 7E still opens the 7E 02 7E that follows, and
  // that one's end opens 7E 01 7E.
  EXPECT_EQ(mixed.receive(Bytes{0x00, 0x7E, 0x00, 0x7E, 0x02, 0x7E, 0x01, 0x7E}),
            (std::vector<PrinterReply>{PrinterReply::rejected, PrinterReply::accepted}));
  EXPECT_TRUE(mixed.framed()) << "a rejection is an acknowledgement too";
}

TEST(PhomemoReplies, AnswerLines) {
  PhomemoReplies replies;
  replies.receive(bytesOf("SSSGETCAP: OPEN \r\n"));
  EXPECT_EQ(replies.answer("GETCAP"), "OPEN");
  EXPECT_TRUE(replies.coverOpen());
  replies.receive(bytesOf("SSS:x\nGETSN:1\nxSSSGETSN:2\n"));
  EXPECT_FALSE(replies.answer("GETSN")) << "no key, no SSS at the start";
  // The one answer left is GETCAP from the first line, so none of the three malformed lines was
  // stored.
  EXPECT_EQ(replies.answers().size(), 1u);

  // Split anywhere, with bytes a line never keeps mixed in.
  const Bytes stream{'S', 'S', 0x7E, 'S', 'G', 0x00, 'E', 'T', 0xFF, 'S',
                     'N', ':', 0x7F, 'Q', '2', 0x80, '4', '1', 0x0D, 0x0A};
  // Feeding one byte per call shows that a half-read line survives between calls. The 7E, 00, FF,
  // 7F and 80 bytes drop out, leaving SSSGETSN:Q241.
  for (const std::uint8_t byte : stream) replies.receive(Bytes{byte});
  EXPECT_EQ(replies.answer("GETSN"), "Q241");
  EXPECT_FALSE(replies.framed()) << "answers alone never set framed";

  replies.receive(bytesOf("SSSGETCAP:CLOSE\n"));
  EXPECT_FALSE(replies.coverOpen()) << "a later answer replaces an earlier one";
  replies.receive(bytesOf("SSSGETCAP:open\n"));
  EXPECT_FALSE(replies.coverOpen()) << "exactly OPEN";

  // A line keeps at most 256 bytes: the rest of a longer one is dropped.
  replies.receive(bytesOf("SSSGETVERSION:" + std::string(300, 'v') + "\n"));
  // "SSSGETVERSION:" takes 14 of the 256 bytes, so 242 of the 300 letters remain.
  EXPECT_EQ(replies.answer("GETVERSION"), std::string(256 - 14, 'v'));
  replies.receive(bytesOf("SSS" + std::string(260, 'K') + ":1\n"));
  EXPECT_EQ(replies.answers().count(std::string(253, 'K')), 0u) << "the colon was cut off";
}

TEST(PhomemoReplies, SegmentedMode) {
  struct Case {
    PrinterProfile profile;
    const char* stream;
    bool segmented;
  };
  // The D520 is segmented before any answer arrives. The PM-241 needs evidence: a GETBMAPMODE
  // answer of exactly "4", or a serial number that starts with a listed prefix, where the case of
  // the Q counts.
  const std::vector<Case> cases = {
      {PrinterProfile::phomemo520, "", true},
      {PrinterProfile::phomemo241, "", false},
      {PrinterProfile::phomemo241, "SSSGETBMAPMODE:4\n", true},
      {PrinterProfile::phomemo241, "SSSGETBMAPMODE:4.0\n", false},
      {PrinterProfile::phomemo241, "SSSGETSN:Q241ABC\n", true},
      {PrinterProfile::phomemo241, "SSSGETSN:Q185\n", true},
      {PrinterProfile::phomemo241, "SSSGETSN:q241\n", false},
      {PrinterProfile::phomemo241, "SSSGETSN:XQ241\n", false},
      {PrinterProfile::phomemo241, "SSSGETSN:Q100\nSSSGETBMAPMODE:3\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    PhomemoReplies replies;
    replies.receive(bytesOf(c.stream));
    EXPECT_EQ(replies.segmented(c.profile), c.segmented);
  }
}

// Every serial-number prefix that means segmented rasters, and numbers next to them that do not.
TEST(PhomemoReplies, SegmentedSerialPrefixes) {
  const std::vector<std::string> segmented = {
      "Q232", "Q233", "Q234", "Q235", "Q236", "Q237", "Q238", "Q239", "Q240", "Q241",
      "Q242", "Q332", "Q353", "Q321", "Q322", "Q354", "Q318", "Q101", "Q184", "Q185"};
  const std::vector<std::string> nearMisses = {
      "Q231", "Q243", "Q331", "Q333", "Q352", "Q355", "Q320", "Q323",  "Q317",  "Q319",
      "Q100", "Q102", "Q183", "Q186", "q232", "Q23",  "232",  "Q 232", "XQ232", ""};
  const auto judge = [](PrinterProfile profile, const std::string& serial) {
    // A new reader for each serial number, so that no answer from an earlier one can affect the
    // result.
    PhomemoReplies replies;
    replies.receive(bytesOf("SSSGETSN:" + serial + "\n"));
    return replies.segmented(profile);
  };
  for (const std::string& prefix : segmented) {
    SCOPED_TRACE(prefix);
    EXPECT_TRUE(judge(PrinterProfile::phomemo241, prefix));
    EXPECT_TRUE(judge(PrinterProfile::phomemo241, prefix + "E2B1000"));
    EXPECT_TRUE(judge(PrinterProfile::phomemo241, "  " + prefix + "0 ")) << "answers are trimmed";
  }
  for (const std::string& serial : nearMisses) {
    SCOPED_TRACE(serial);
    EXPECT_FALSE(judge(PrinterProfile::phomemo241, serial));
    // Adding digits must not turn a near miss into a match: "Q23" becomes "Q230000", whose first
    // four characters, Q230, are still not listed.
    EXPECT_FALSE(judge(PrinterProfile::phomemo241, serial + "0000"));
  }
  // The loop above proves that each listed prefix works. Equal counts also catch a prefix added to
  // the profile but not to this list.
  EXPECT_EQ(PrinterProfile::phomemo241.segmentedSerialPrefixes().size(), segmented.size());
}

}  // namespace
}  // namespace pellora
