// The printer link on virtual time: handshake paths, framed and plain sending, rejections,
// time-outs, stop checks and the printer report.
#include "app/core/phomemo_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/core/print_problem.h"
#include "async/virtual_loop.h"

namespace pellora {

// The link's private wait, for the tests of its timing.
class PhomemoLinkProbe {
 public:
  // Only passes the call on to the private member. Nothing is waited for until a loop runs the
  // returned task, and link has to outlive it.
  static Task<bool> waitUntil(PhomemoLink& link, std::function<bool()> condition, Duration limit) {
    return link._waitUntil(std::move(condition), limit);
  }
};

namespace {

using namespace std::chrono_literals;

// One byte per character, with no terminating zero.
Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
// The two answers differ only in the middle byte, 0x01 for accepted and 0x00 for rejected.
const Bytes kAccept{0x7E, 0x01, 0x7E};
const Bytes kReject{0x7E, 0x00, 0x7E};

// A scripted printer: every write is recorded with its time, and `respond` decides what comes
// back and after how long.
class Rig {
 public:
  struct Write {
    Duration at;
    Bytes bytes;
  };
  // Returns the reply to one write and its delay; an empty reply sends nothing.
  using Respond = std::function<std::pair<Bytes, Duration>(const Bytes& written, int index)>;

  // Gives the link a write function that records, then fails or replies, and a connection test
  // that reads connected_ anew on each call. Both lambdas hold this, so a Rig must stay where it
  // was built.
  explicit Rig(Respond respond = {})
      : respond_(std::move(respond)),
        link_(
            loop_,
            [this](Bytes bytes) -> Task<void> {
              // Recorded before the failure check, so a write that throws is listed too.
              writes_.push_back({loop_.elapsed(), bytes});
              if (failWrites_) throw std::runtime_error("write failed");
              if (respond_) {
                // The write is already in the list, so size minus one is its index, counted from
                // 0. Scripts use that index to tell the hello from what follows.
                auto [reply, delay] = respond_(bytes, static_cast<int>(writes_.size()) - 1);
                if (!reply.empty()) deliver(reply, delay);
              }
              co_return;
            },
            [this] { return connected_; }) {}

  // Hands the bytes to the link later, through the loop, even when the delay is 0 ms. The callback
  // keeps its own copy because the caller's bytes may be gone by then.
  void deliver(Bytes bytes, Duration delay) {
    loop_.schedule(loop_.now() + delay, [this, bytes] { link_.receive(bytes); });
  }

  // Must be declared before link_: members are built in this order and destroyed in reverse, and
  // the link is built with this loop.
  VirtualLoop loop_;
  Respond respond_;
  std::vector<Write> writes_;
  // A test may change this in the middle of a wait; the link sees it the next time it asks.
  bool connected_ = true;
  bool failWrites_ = false;
  PhomemoLink link_;
};

// Acknowledges every frame at once; answers queries only when `answers` is set.
Rig::Respond acknowledging(std::string answers = "") {
  // Captures answers by value, since the returned function is called long after this one has
  // ended.
  return [answers](const Bytes& written, int) -> std::pair<Bytes, Duration> {
    // Bytes that don't start with 0x7E are not a frame and get silence. The test for empty comes
    // first because written[0] needs at least one byte.
    if (written.empty() || written[0] != 0x7E) return {{}, 0ms};
    Bytes reply = kAccept;
    // The answers travel in the same delivery as the acknowledgement, so the link has them as soon
    // as the hello is confirmed.
    if (!answers.empty()) reply.insert(reply.end(), answers.begin(), answers.end());
    return {reply, 0ms};
  };
}

TEST(PhomemoLinkOpen, AFramingPrinterThatAnswersNoQuery) {
  Rig rig(acknowledging());
  rig.loop_.run(rig.link_.open(PrinterProfile::phomemo241));
  ASSERT_EQ(rig.writes_.size(), 2u) << "hello and the framed query; no retry";
  EXPECT_EQ(rig.writes_[0].bytes, PhomemoLink::hello());
  EXPECT_EQ(rig.writes_[1].bytes, phomemoFrame(PhomemoLink::query()));
  EXPECT_EQ(rig.writes_[1].at, 0ms) << "the hello wait ends at the acknowledgement";
  EXPECT_EQ(rig.loop_.elapsed(), 1500ms) << "the whole status wait";
  EXPECT_TRUE(rig.link_.replies().framed());
  EXPECT_FALSE(rig.link_.segmented());
  const std::string report = rig.link_.report();
  EXPECT_NE(report.find("Link: frames with acknowledgements\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Serial number: no answer\n"), std::string::npos) << report;
}

TEST(PhomemoLinkOpen, ASilentPrinterGetsTheRetryAndAPlainQuery) {
  Rig rig;
  rig.loop_.run(rig.link_.open(PrinterProfile::phomemo241));
  ASSERT_EQ(rig.writes_.size(), 3u);
  EXPECT_EQ(rig.writes_[1].bytes, bytesOf("\r\nSSSGETSN\r\n"));
  // The hello goes out at 0 and is given 1200 ms. The retry then gets 1500 ms, which puts the
  // query at 2700 ms, and the status wait of another 1500 ms ends at 4200 ms.
  EXPECT_EQ(rig.writes_[1].at, 1200ms);
  EXPECT_EQ(rig.writes_[2].bytes, PhomemoLink::query());
  EXPECT_EQ(rig.writes_[2].at, 2700ms);
  EXPECT_EQ(rig.loop_.elapsed(), 4200ms);
  EXPECT_EQ(rig.link_.report(),
            "Link: raw data, no acknowledgements\nBITMAP mode: 3\nSerial number: no answer\n"
            "Firmware: no answer\nRaster mode answer: no answer\nCover: no answer\n"
            "Printer said: nothing");
}

TEST(PhomemoLinkOpen, AnAnswerToTheRetryCountsAndAQuickStatusEndsTheWait) {
  Rig rig([](const Bytes& written, int index) -> std::pair<Bytes, Duration> {
    // Index 0 is the hello, left unanswered, so the retry goes out at 1200 ms and its answer
    // arrives at 1500 ms. The query sent then is answered 40 ms later, at 1540 ms.
    if (index == 1) return {bytesOf("SSSGETSN:Q232X\n"), 300ms};
    if (written == PhomemoLink::query()) {
      return {bytesOf("SSSGETBMAPMODE:3\nSSSGETVERSION:2.1\nSSSGETCAP:CLOSE\n"), 40ms};
    }
    return {{}, 0ms};
  });
  rig.loop_.run(rig.link_.open(PrinterProfile::phomemo241));
  ASSERT_EQ(rig.writes_.size(), 3u);
  EXPECT_EQ(rig.writes_[2].at, 1500ms) << "the retry's wait ends at its answer";
  EXPECT_EQ(rig.loop_.elapsed(), 1540ms) << "the status wait ends when both answers are in";
  EXPECT_TRUE(rig.link_.segmented()) << "serial Q232";
  // Answers in text alone don't count as an acknowledgement, so the link keeps sending plain data.
  EXPECT_FALSE(rig.link_.replies().framed());
}

TEST(PhomemoLinkOpen, TheCoverOpenFailsOpen) {
  Rig rig(acknowledging("SSSGETSN:Q1\nSSSGETBMAPMODE:3\nSSSGETCAP:OPEN\n"));
  try {
    rig.loop_.run(rig.link_.open(PrinterProfile::phomemo520));
    FAIL() << "open succeeded";
  } catch (const PrintProblem& problem) {
    EXPECT_EQ(problem.message(), kCoverOpen);
  }
  // The cover state comes in together with the first acknowledgement at 0 ms, so open fails
  // without using up the status wait.
  EXPECT_EQ(rig.loop_.elapsed(), 0ms);
}

TEST(PhomemoLinkOpen, AFramedStatusQueryThatIsNotConfirmedFailsOpen) {
  // The hello is acknowledged, so the status query goes out framed and must be confirmed too.
  struct Case {
    std::string what;
    Bytes queryReply;
    std::string failure;
    // Counts the writes after the hello: silence brings no repeat, while rejections lead to four
    // sendings 10 ms apart, 40 ms in all.
    std::size_t queryWrites;
    Duration elapsed;
  };
  const std::vector<Case> cases = {
      {"no acknowledgement", {}, kNotConfirmed, 1, 5000ms},
      {"four rejections", kReject, kRejected, 4, 40ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig([&](const Bytes&, int index) -> std::pair<Bytes, Duration> {
      // Only the hello is accepted; each later write gets the reply of the case, and an empty one
      // means that nothing is sent back.
      if (index == 0) return {kAccept, 0ms};
      return {c.queryReply, 10ms};
    });
    try {
      rig.loop_.run(rig.link_.open(PrinterProfile::phomemo241));
      ADD_FAILURE() << "open succeeded";
    } catch (const PrintProblem& problem) {
      EXPECT_EQ(problem.message(), c.failure);
    }
    ASSERT_EQ(rig.writes_.size(), 1 + c.queryWrites);
    for (std::size_t i = 1; i < rig.writes_.size(); ++i) {
      EXPECT_EQ(rig.writes_[i].bytes, phomemoFrame(PhomemoLink::query()));
    }
    EXPECT_EQ(rig.loop_.elapsed(), c.elapsed);
  }
}

TEST(PhomemoLinkOpen, AFailingWritePassesUpUnchanged) {
  Rig rig;
  rig.failWrites_ = true;
  EXPECT_THROW(rig.loop_.run(rig.link_.open(PrinterProfile::phomemo241)), std::runtime_error);
}

// A link that has seen one acknowledgement, so it sends frames.
void makeFramed(Rig& rig) {
  // Fed straight into the link, without open, so no write is recorded and no time passes before
  // the test proper.
  rig.link_.receive(kAccept);
}

TEST(PhomemoLinkPacket, RejectionsRepeatTheSameFrame) {
  struct Case {
    int rejections;
    bool succeeds;
  };
  // Three rejections still succeed, because the fourth sending is accepted; a fourth rejection
  // ends the attempt.
  for (const Case c : {Case{0, true}, Case{2, true}, Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.rejections);
    Rig rig([&](const Bytes&, int index) -> std::pair<Bytes, Duration> {
      return {index < c.rejections ? kReject : kAccept, 10ms};
    });
    makeFramed(rig);
    const Bytes payload = bytesOf("job");
    if (c.succeeds) {
      rig.loop_.run(rig.link_.packet(payload));
    } else {
      try {
        rig.loop_.run(rig.link_.packet(payload));
        FAIL();
      } catch (const PrintProblem& problem) {
        EXPECT_EQ(problem.message(), kRejected);
      }
    }
    // One sending more than there are rejections, but four at most: 2 rejections give 3 writes, 3
    // give 4, and 4 also give 4.
    const auto sent = std::min(c.rejections + 1, 4);
    ASSERT_EQ(rig.writes_.size(), static_cast<std::size_t>(sent));
    for (const auto& write : rig.writes_) EXPECT_EQ(write.bytes, phomemoFrame(payload));
    EXPECT_EQ(rig.loop_.elapsed(), sent * 10ms) << "each acknowledgement is acted on at once";
  }
}

TEST(PhomemoLinkPacket, NoAcknowledgementFailsAfterExactlyFiveSeconds) {
  Rig rig;
  makeFramed(rig);
  try {
    rig.loop_.run(rig.link_.packet(bytesOf("x")));
    FAIL();
  } catch (const PrintProblem& problem) {
    EXPECT_EQ(problem.message(), kNotConfirmed);
  }
  EXPECT_EQ(rig.loop_.elapsed(), 5000ms);
  // Silence is not treated like a rejection: the frame goes out once and is not repeated.
  ASSERT_EQ(rig.writes_.size(), 1u);
}

TEST(PhomemoLinkPacket, AnAcknowledgementAtTheLastMomentStillCounts) {
  // The reply is due at the very moment the limit runs out, so the condition has to be tested once
  // more at the limit before the wait gives up.
  Rig rig([](const Bytes&, int) -> std::pair<Bytes, Duration> { return {kAccept, 5000ms}; });
  makeFramed(rig);
  rig.loop_.run(rig.link_.packet(bytesOf("x")));
  EXPECT_EQ(rig.loop_.elapsed(), 5000ms);
}

TEST(PhomemoLinkPacket, ALostConnectionEndsTheWaitAtTheNextPoll) {
  Rig rig;
  makeFramed(rig);
  rig.loop_.schedule(rig.loop_.now() + 12ms, [&] { rig.connected_ = false; });
  EXPECT_THROW(rig.loop_.run(rig.link_.packet(bytesOf("x"))), PrintProblem);
  // The wait polls every 5 ms, so a connection lost at 12 ms is noticed at 15 ms and not after the
  // full five seconds.
  EXPECT_EQ(rig.loop_.elapsed(), 15ms);
}

TEST(PhomemoLinkPacket, AnAcknowledgementForAnEarlierFrameIsForgotten) {
  Rig rig;
  makeFramed(rig);
  rig.link_.receive(kAccept);  // late, for an earlier frame, before this one is written
  EXPECT_THROW(rig.loop_.run(rig.link_.packet(bytesOf("x"))), PrintProblem);
  // The full wait shows that the early acknowledgement was dropped; had it counted, packet would
  // have returned at once.
  EXPECT_EQ(rig.loop_.elapsed(), 5000ms);
}

TEST(PhomemoLinkSend, FramedJobsGoIn256BytePacketsWithProgress) {
  Rig rig([](const Bytes&, int) -> std::pair<Bytes, Duration> { return {kAccept, 1ms}; });
  makeFramed(rig);
  Bytes job(600);
  for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<std::uint8_t>(i);
  std::vector<double> progress;
  int checks = 0;
  // The first callback runs ahead of each packet and may throw to stop the job; the second gets
  // the share sent so far. 600 bytes make packets of 256, 256 and 88, so progress reads 256/600,
  // 512/600 and 1.
  rig.loop_.run(rig.link_.send(
      job, [&] { ++checks; }, [&](double p) { progress.push_back(p); }));
  ASSERT_EQ(rig.writes_.size(), 3u);
  EXPECT_EQ(rig.writes_[0].bytes, phomemoFrame(std::span(job).subspan(0, 256)));
  EXPECT_EQ(rig.writes_[2].bytes, phomemoFrame(std::span(job).subspan(512, 88)));
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(progress, (std::vector<double>{256.0 / 600, 512.0 / 600, 1.0}));
  // Each packet waits for its own acknowledgement, 1 ms after the write, before the next one goes
  // out.
  EXPECT_EQ(rig.loop_.elapsed(), 3ms);
}

TEST(PhomemoLinkSend, PlainJobsGoIn512BytePacketsWith2msPauses) {
  Rig rig;
  const Bytes job(1200, 0xAB);
  std::vector<double> progress;
  rig.loop_.run(rig.link_.send(
      job, [] {}, [&](double p) { progress.push_back(p); }));
  ASSERT_EQ(rig.writes_.size(), 3u);
  EXPECT_EQ(rig.writes_[0].bytes.size(), 512u);
  EXPECT_EQ(rig.writes_[1].bytes.size(), 512u);
  EXPECT_EQ(rig.writes_[2].bytes.size(), 176u);
  EXPECT_EQ(rig.writes_[1].at, 2ms);
  EXPECT_EQ(rig.writes_[2].at, 4ms);
  // The pause follows the last packet as well: three packets at 2 ms each make 6 ms.
  EXPECT_EQ(rig.loop_.elapsed(), 6ms);
  EXPECT_EQ(progress.back(), 1.0);
}

TEST(PhomemoLinkSend, AFailingCheckStopsBeforeTheNextPacket) {
  Rig rig;
  int checks = 0;
  try {
    rig.loop_.run(rig.link_.send(
        Bytes(2000, 1),
        [&] {
          // The third check throws before the third packet is written. Two of the four packets
          // that 2000 bytes need are out by then, and the exception leaves send as it is.
          if (++checks == 3) throw PrintProblem("Stopped.");
        },
        [](double) {}));
    FAIL();
  } catch (const PrintProblem& problem) {
    EXPECT_EQ(problem.message(), "Stopped.");
  }
  EXPECT_EQ(rig.writes_.size(), 2u);
}

TEST(PhomemoLinkSend, AnEmptyJobSendsNothing) {
  Rig rig;
  int calls = 0;
  // Both callbacks share one counter, so the zero below shows that an empty job neither asks for a
  // stop nor reports progress, not even a final 1.0.
  rig.loop_.run(rig.link_.send(
      {}, [&] { ++calls; }, [&](double) { ++calls; }));
  EXPECT_TRUE(rig.writes_.empty());
  EXPECT_EQ(calls, 0);
}

TEST(PhomemoLinkWait, TestsTheConditionOnceEvenWithoutTime) {
  Rig rig;
  int tests = 0;
  EXPECT_FALSE(rig.loop_.run(PhomemoLinkProbe::waitUntil(
      rig.link_, [&] { return ++tests, false; }, 0ms)));
  EXPECT_EQ(tests, 1);
  tests = 0;
  EXPECT_FALSE(rig.loop_.run(PhomemoLinkProbe::waitUntil(
      rig.link_, [&] { return ++tests, false; }, 12ms)));
  // 12 ms is no multiple of the 5 ms step, so the last step is cut to 2 ms and the condition gets
  // a final test at the limit itself.
  EXPECT_EQ(tests, 4) << "at 0, 5, 10 and the limit, 12";
  EXPECT_EQ(rig.loop_.elapsed(), 12ms);
}

TEST(PhomemoTranscript, ShowsBytesAcknowledgementsAndRuns) {
  struct Case {
    Bytes received;
    std::string text;
  };
  // Three or more acknowledgements in a row become one with a count; two are written out. A line
  // break shows as a slash. A 0x7E belongs to one acknowledgement only, so the 0x01 0x7E left
  // after a complete one appear as plain hex. The expected strings are split after \x97 because a
  // hex escape takes in all hex digits that follow, and the 3 would become part of it.
  const std::vector<Case> cases = {
      {{0x7E, 0x01, 0x7E, 0x7E, 0x01, 0x7E, 0x7E, 0x01, 0x7E, 0x0D, 0x0A, 0x41},
       "[ok] \xC3\x97"
       "3 / A"},
      {{0x7E, 0x00, 0x7E, 0x7E, 0x01, 0x7E}, "[again][ok]"},
      {{0x7E, 0x01, 0x7E, 0x7E, 0x01, 0x7E}, "[ok][ok]"},
      {{0x7E, 0x01, 0x7E, 0x01, 0x7E}, "[ok]<01><7e>"},
      {{0x00, 0x7E, 0xFF, 0x7D, 0x20}, "<00><7e><ff>} "},
      {bytesOf("SSSGETSN:Q1\r\n"), "SSSGETSN:Q1 / "},
  };
  for (const Case& c : cases) EXPECT_EQ(phomemoTranscript(c.received), c.text);

  Bytes many;
  for (int i = 0; i < 5; ++i) many.insert(many.end(), kAccept.begin(), kAccept.end());
  many.push_back('x');
  for (int i = 0; i < 3; ++i) many.insert(many.end(), kAccept.begin(), kAccept.end());
  // The x between the runs starts a new count, so five and three stay apart. It is the received
  // byte itself, while the multiplication sign comes from the transcript.
  EXPECT_EQ(phomemoTranscript(many),
            "[ok] \xC3\x97"
            "5x[ok] \xC3\x97"
            "3");
}

TEST(PhomemoLinkReport, KeepsOnlyTheFirst4096BytesReceived) {
  Rig rig;
  rig.link_.receive(Bytes(4000, 'a'));
  // 4000 bytes are held already, so only 96 of these 200 fit below 4096 and the other 104 are
  // dropped.
  rig.link_.receive(Bytes(200, 'b'));
  EXPECT_EQ(rig.link_.received().size(), 4096u);
  const std::string report = rig.link_.report();
  EXPECT_NE(report.find(std::string(4000, 'a') + std::string(96, 'b')), std::string::npos);
  // One b more than fits must not be found, which fixes the cut at exactly 96.
  EXPECT_EQ(report.find(std::string(97, 'b')), std::string::npos);
}

}  // namespace
}  // namespace pellora
