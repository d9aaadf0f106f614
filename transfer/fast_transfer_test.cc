// The fast transfer over loopback into an in-process receiver: many chunks in flight reassembled
// exactly, resume after the sender or the receiver stopped, a chunk damaged in transit sent
// again, a work file damaged between attempts caught before the final name, a full disk, a taken
// name refused before any byte travels, two transfers to one name, and the record's format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/exception.h"
#include "platform/testing/fake_file_system.h"
#include "platform/testing/fault_file_system.h"
#include "remoting/ro_exception.h"
#include "transfer/fast_receiver.h"
#include "transfer/fast_sender.h"
#include "transfer/testing/loopback_fast_receiver.h"
#include "transfer/transfer_hash.h"
#include "transfer/transfer_record.h"

namespace vantry {
namespace {

using testing::HasSubstr;

constexpr int64_t kChunk = 64 * 1024;
constexpr char kSource[] = "T:\\src\\db.fbk";
constexpr char kTarget[] = "T:\\dst\\db.fbk";
// A clock before every file's date: nothing counts as abandoned.
const FixedClock kNoAge(0);

std::string Content(int64_t size, uint32_t seed = 12345) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// A receiving instance; destroying it is a stop of that instance.
class Receiver : public LoopbackFastReceiver {
 public:
  explicit Receiver(FileSystem& file_system, const Clock& clock = kNoAge)
      : LoopbackFastReceiver(file_system, clock) {}
};

class FastTransferTest : public testing::Test {
 protected:
  FastSendResult Send(const std::string& address, const std::string& target = kTarget) {
    std::unique_ptr<File> source = fs_.OpenFileStream(kSource, FileAccess::kRead,
                                                      FileShare::kRead, FileDisposition::kOpenExisting);
    FastSendOptions options;
    options.chunk_size = kChunk;
    options.connections = 4;
    options.chunk_sent_again = [this] { ++sent_again_; };
    std::optional<FastSendResult> result =
        SendFast(address, *source, source->Size(), target, options);
    if (!result) throw Exception("not offered");
    return *result;
  }
  // Sends and expects a failure; returns once the receiver has let go of the transfer, which
  // it does when it sees the sender's connections end.
  void SendAndFail(Receiver& receiver) {
    EXPECT_THROW(Send(receiver.Address()), std::exception);
    receiver.receiver().WaitUntilIdle();
  }
  // The bytes the receiver's record holds verified.
  int64_t RecordedBytes(int64_t total) {
    std::string path = RecordFileName(kTarget, total);
    if (!fs_.FileExists(path)) return 0;
    int64_t bytes = 0;
    for (const VerifiedChunk& chunk : ParseRecord(fs_.ReadFile(path), total)) bytes += chunk.length;
    return bytes;
  }
  bool Exists(const std::string& path) { return fs_.FileExists(path); }

  FakeFileSystem fs_;
  std::atomic<int> sent_again_{0};  // chunks the sender counted as sent again
};

TEST_F(FastTransferTest, ManyChunksInFlightArriveExactlyAndLeaveNoWorkFile) {
  for (int64_t size : {int64_t{1}, kChunk, kChunk + 1, 37 * kChunk + 4321}) {
    Receiver receiver(fs_);
    std::string content = Content(size, static_cast<uint32_t>(size));
    fs_.WriteFile(kSource, content);
    FastSendResult result = Send(receiver.Address());
    EXPECT_EQ(result.skipped, 0);
    EXPECT_EQ(result.chunks, (size + kChunk - 1) / kChunk);
    EXPECT_EQ(ChunkHash(fs_.ReadFile(kTarget).data(), size), ChunkHash(content.data(), size));
    EXPECT_FALSE(Exists(WorkFileName(kTarget, size)));
    EXPECT_FALSE(Exists(RecordFileName(kTarget, size)));
    fs_.DeleteFile(kTarget);
  }
}

// The first attempt ends when the receiver refuses the chunk at `stop` (the sender gives up,
// as when it is stopped), or the receiving instance stops there. The next attempt sends only
// what the record does not hold, and the file arrives whole.
TEST_F(FastTransferTest, AnInterruptedTransferContinuesFromTheVerifiedChunks) {
  const int64_t size = 20 * kChunk + 99;
  const std::string content = Content(size);
  fs_.WriteFile(kSource, content);
  for (bool receiver_restarts : {false, true}) {
    for (int64_t stop : {int64_t{0}, 1 * kChunk, 7 * kChunk, 13 * kChunk, 20 * kChunk}) {
      SCOPED_TRACE(Format("stop at %d, receiver restarts %d", stop, receiver_restarts ? 1 : 0));
      auto first = std::make_unique<Receiver>(fs_);
      first->receiver().on_chunk_arrived = [stop](int64_t offset, TROBinaryMemoryStream&) {
        if (offset == stop) throw Exception("stopped");
      };
      SendAndFail(*first);
      std::unique_ptr<Receiver> second;
      if (receiver_restarts) {
        first.reset();
        second = std::make_unique<Receiver>(fs_);
      }
      Receiver& receiver = receiver_restarts ? *second : *first;
      receiver.receiver().on_chunk_arrived = nullptr;
      const int64_t recorded = RecordedBytes(size);
      EXPECT_LT(recorded, size);
      FastSendResult result = Send(receiver.Address());
      EXPECT_EQ(result.skipped, recorded);
      EXPECT_TRUE(fs_.ReadFile(kTarget) == content);
      EXPECT_FALSE(Exists(RecordFileName(kTarget, size)));
      fs_.DeleteFile(kTarget);
    }
  }
}

TEST_F(FastTransferTest, AChunkDamagedInTransitIsSentAgain) {
  Receiver receiver(fs_);
  const std::string content = Content(9 * kChunk);
  fs_.WriteFile(kSource, content);
  std::atomic<int> damaged{0};
  receiver.receiver().on_chunk_arrived = [&](int64_t offset, TROBinaryMemoryStream& data) {
    if (offset == 4 * kChunk && damaged++ == 0) data.Data()[100] ^= 0x20;
  };
  // What the operator's figures hear of: bytes written once each, one transfer open while it
  // lasts, one chunk sent again.
  std::atomic<int64_t> written{0};
  std::atomic<int> open{0}, most_open{0};
  receiver.receiver().on_chunk_written = [&](int64_t bytes) { written += bytes; };
  receiver.receiver().on_open_changed = [&](int delta) {
    most_open = std::max(most_open.load(), open += delta);
  };
  FastSendResult result = Send(receiver.Address());
  EXPECT_EQ(damaged.load(), 2);
  EXPECT_EQ(result.chunks, 10);
  EXPECT_TRUE(fs_.ReadFile(kTarget) == content);
  receiver.receiver().WaitUntilIdle();
  EXPECT_EQ(written.load(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(sent_again_.load(), 1);
  EXPECT_EQ(most_open.load(), 1);
  EXPECT_EQ(open.load(), 0);
}

// Damage that the chunk checks cannot see (the disk changed a chunk recorded earlier) is found
// when the work file is read back: the transfer fails clearly, and no final file appears.
TEST_F(FastTransferTest, AWorkFileDamagedBetweenAttemptsFailsBeforeTheFinalName) {
  Receiver receiver(fs_);
  const int64_t size = 6 * kChunk;
  fs_.WriteFile(kSource, Content(size));
  receiver.receiver().on_chunk_arrived = [](int64_t offset, TROBinaryMemoryStream&) {
    if (offset == 5 * kChunk) throw Exception("stopped");
  };
  SendAndFail(receiver);
  receiver.receiver().on_chunk_arrived = nullptr;
  ASSERT_GT(RecordedBytes(size), kChunk);
  {
    std::unique_ptr<File> work = fs_.OpenFile(WorkFileName(kTarget, size), FileAccess::kReadWrite,
                                              FileShare::kNone, FileDisposition::kOpenExisting);
    work->Seek(10, SeekOrigin::kBegin);
    work->Write("X", 1);
    work->Close();
  }
  EXPECT_THAT([&] { Send(receiver.Address()); },
              testing::ThrowsMessage<std::exception>(HasSubstr(
                  "Backup File 'T:\\dst\\db.fbk' failed verification: the bytes received do not "
                  "match the sender's; the work file was removed")));
  EXPECT_FALSE(Exists(kTarget));
  EXPECT_FALSE(Exists(WorkFileName(kTarget, size)));
  EXPECT_FALSE(Exists(RecordFileName(kTarget, size)));
  // Removed with its record, the next attempt starts afresh and succeeds.
  EXPECT_EQ(Send(receiver.Address()).skipped, 0);
}

TEST_F(FastTransferTest, AFullDiskOnTheReceiverReachesTheSender) {
  FaultFileSystem receiving(fs_);
  Receiver receiver(receiving);
  fs_.WriteFile(kSource, Content(8 * kChunk));
  receiving.Fail(FaultCall::kFileWrite, FaultKind::kDiskFull, 3, ".work");
  EXPECT_THAT([&] { Send(receiver.Address()); },
              testing::ThrowsMessage<EROUnregisteredServerException>(testing::StrEq(
                  "An exception was raised on the server: System Error.  Code: 112.\r\nThere is "
                  "not enough space on the disk.")));
  EXPECT_FALSE(Exists(kTarget));
  receiver.receiver().WaitUntilIdle();
  receiving.HealAll();
  EXPECT_GT(Send(receiver.Address()).skipped, 0);
  EXPECT_TRUE(Exists(kTarget));
}

// A taken name fails with the receiver's assertion when the transfer opens: no chunk travels
// and no work file is made.
TEST_F(FastTransferTest, AnExistingFinalFileIsRefusedBeforeAnyByteTravels) {
  Receiver receiver(fs_);
  fs_.WriteFile(kSource, Content(3 * kChunk));
  fs_.WriteFile(kTarget, "old");
  int chunks = 0;
  receiver.receiver().on_chunk_arrived = [&](int64_t, TROBinaryMemoryStream&) { ++chunks; };
  EXPECT_THAT([&] { Send(receiver.Address()); },
              testing::ThrowsMessage<EROUnregisteredServerException>(testing::StrEq(
                  "An exception was raised on the server: Backup File 'T:\\dst\\db.fbk' already exists, cannot replace! "
                  "(VantryService_Impl, line 355)")));
  EXPECT_EQ(chunks, 0);
  EXPECT_EQ(fs_.ReadFile(kTarget), "old");
  EXPECT_FALSE(Exists(WorkFileName(kTarget, 3 * kChunk)));
}

// While one transfer to a name is open, a second fails at once and the first completes.
TEST_F(FastTransferTest, ASecondTransferToOneNameFailsAtOnce) {
  Receiver receiver(fs_);
  const std::string content = Content(4 * kChunk);
  fs_.WriteFile(kSource, content);
  bool second_failed = false;
  receiver.receiver().on_chunk_arrived = [&](int64_t offset, TROBinaryMemoryStream&) {
    if (offset != 2 * kChunk || second_failed) return;
    try {
      Send(receiver.Address(), "t:\\DST\\db.fbk");
    } catch (const std::exception& error) {
      second_failed = std::string(error.what()).find(
                          "Backup File 't:\\DST\\db.fbk' is being received by another "
                          "transfer") != std::string::npos;
    }
  };
  Send(receiver.Address());
  EXPECT_TRUE(second_failed);
  EXPECT_TRUE(fs_.ReadFile(kTarget) == content);
}

// The connection a transfer is tied to, as the receiver sees it: whether its peer is gone shows
// before the connection's thread would end the transfer, which it never does here.
class TiedConnection : public IROTransport {
 public:
  std::string GetClientAddress() const override { return "127.0.0.1"; }
  bool KeepConnection(std::function<void()> /*on_end*/) override { return true; }
  bool PeerGone() const override { return gone; }
  std::atomic<bool> gone{false};
};

// A transfer of a name that is open takes it over when the old one's connection is gone or it
// had no chunk for the idle bound, and only with the same size; the old one can no longer write,
// even a chunk that was arriving as the new one opened, and the new one continues from what the
// old one recorded.
TEST_F(FastTransferTest, ANewTransferTakesOverOneWhoseSenderIsGoneOrSilent) {
  const int64_t size = 4 * kChunk;
  const std::string content = Content(size);
  auto chunk = [&](int64_t offset) {
    return TROBinaryMemoryStream(std::string_view(content).substr(offset, kChunk));
  };
  auto hash = [&](int64_t offset) { return ChunkHash(content.data() + offset, kChunk); };
  const TDateTime start = 45000;
  const double idle_bound = kTakeOverIdleSeconds / 86400.0;
  struct Case {
    const char* name;
    bool gone;
    double idle;  // days since the old transfer's last chunk
    int64_t size;
    bool takes_over;
  } cases[] = {
      {"alive and busy", false, 0, size, false},
      {"alive, idle just under the bound", false, idle_bound * 0.9, size, false},
      {"connection gone", true, 0, size, true},
      {"silent past the bound", false, idle_bound * 1.1, size, true},
      {"connection gone, another size", true, 0, size + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {WorkFileName(kTarget, size), RecordFileName(kTarget, size)}) {
      if (Exists(path)) fs_.DeleteFile(path);
    }
    FixedClock clock(start);
    FastTransferReceiver receiver(fs_, clock);
    int open = 0;  // as the operator's figure of transfers in flight counts them
    receiver.on_open_changed = [&](int delta) { open += delta; };
    TiedConnection old_connection, new_connection;
    std::string old_token;
    std::vector<VerifiedChunk> held;
    ParseOpenAnswer(receiver.Open(kTarget, size, kChunk, &old_connection), &old_token, &held);
    TROBinaryMemoryStream first = chunk(0);
    receiver.Put(old_token, 0, hash(0), first);
    old_connection.gone = c.gone;
    clock.Set(start + c.idle);
    // The second opens while the old one's chunk at kChunk is arriving.
    std::string new_answer, refusal;
    bool opened = false;
    receiver.on_chunk_arrived = [&](int64_t, TROBinaryMemoryStream&) {
      if (std::exchange(opened, true)) return;
      try {
        new_answer = receiver.Open(kTarget, c.size, kChunk, &new_connection);
      } catch (const std::exception& error) {
        refusal = error.what();
      }
    };
    TROBinaryMemoryStream second = chunk(kChunk);
    if (!c.takes_over) {
      receiver.Put(old_token, kChunk, hash(kChunk), second);
      EXPECT_EQ(refusal, "Backup File 'T:\\dst\\db.fbk' is being received by another transfer");
      EXPECT_EQ(receiver.OpenCount(), 1u);
      continue;
    }
    EXPECT_THAT([&] { receiver.Put(old_token, kChunk, hash(kChunk), second); },
                testing::ThrowsMessage<Exception>(HasSubstr("' was taken over by a newer transfer")));
    EXPECT_THAT([&] { receiver.Finish(old_token, 0); },
                testing::ThrowsMessage<Exception>(HasSubstr("is not open")));
    EXPECT_EQ(open, 1);
    std::string token;
    ParseOpenAnswer(new_answer, &token, &held);
    EXPECT_EQ(held, (std::vector<VerifiedChunk>{{0, kChunk, hash(0)}}));
    FileHash whole;
    for (int64_t offset = 0; offset < size; offset += kChunk) {
      whole.AddChunk(hash(offset));
      if (offset == 0) continue;
      TROBinaryMemoryStream data = chunk(offset);
      receiver.Put(token, offset, hash(offset), data);
    }
    receiver.Finish(token, whole.Digest());
    EXPECT_TRUE(fs_.ReadFile(kTarget) == content);
    fs_.DeleteFile(kTarget);
  }
}

// Work files and records that no open transfer uses are removed when a transfer opens in their
// directory once they were last written more than the days ago, and not before.
TEST_F(FastTransferTest, WorkFilesAbandonedForDaysGoWhenATransferOpens) {
  const std::string work = "T:\\dst\\old.fbk.l5.work";
  fs_.WriteFile(work, "12345");
  fs_.WriteFile(work + ".record", "");
  const TDateTime written = fs_.GetFileInfo(work)->last_write;
  fs_.WriteFile(kSource, Content(kChunk));
  for (double days : {kAbandonedWorkDays - 0.5, kAbandonedWorkDays + 0.5}) {
    FixedClock clock(written + days);
    Receiver receiver(fs_, clock);
    if (fs_.FileExists(kTarget)) fs_.DeleteFile(kTarget);
    Send(receiver.Address());
    EXPECT_EQ(Exists(work), days < kAbandonedWorkDays) << days;
    EXPECT_EQ(Exists(work + ".record"), days < kAbandonedWorkDays) << days;
  }
  EXPECT_TRUE(Exists(kTarget));
}

// The service's timer sweeps the directories it names and those a transfer opened in, at most
// once an hour of the clock: only names of work files and records go, only when they are old
// enough, and never those of an open transfer.
TEST_F(FastTransferTest, TheTimersSweepRemovesAbandonedWorkFilesAtMostHourly) {
  const std::string named = "T:\\bk\\old.fbk.l5.work";
  const std::string seen = "T:\\dst\\gone.fbk.l9.work.record";
  const std::string elsewhere = "T:\\other\\x.fbk.l5.work";
  const std::string not_a_work_file = "T:\\bk\\notes.work";
  for (const std::string& path : {named, seen, elsewhere, not_a_work_file}) fs_.WriteFile(path, "1");
  const TDateTime written = fs_.GetFileInfo(named)->last_write;
  FixedClock clock(written);
  FastTransferReceiver receiver(fs_, clock);
  // Left open (tied to no connection): its work file is in use however old it gets.
  receiver.Open(kTarget, kChunk, kChunk, nullptr);
  const std::string open_work = WorkFileName(kTarget, kChunk);
  const std::vector<std::string> configured = {"T:\\bk", ""};
  EXPECT_TRUE(receiver.SweepAbandoned(configured, kAbandonedWorkDays));  // nothing is old yet
  for (const std::string& path : {named, seen, elsewhere, not_a_work_file, open_work}) {
    EXPECT_TRUE(Exists(path)) << path;
  }
  const TDateTime later = written + kAbandonedWorkDays + 0.5;
  clock.Set(later);
  EXPECT_TRUE(receiver.SweepAbandoned(configured, kAbandonedWorkDays));
  EXPECT_FALSE(Exists(named));
  EXPECT_FALSE(Exists(seen));
  EXPECT_TRUE(Exists(elsewhere));
  EXPECT_TRUE(Exists(not_a_work_file));
  EXPECT_TRUE(Exists(open_work));
  fs_.WriteFile(named, "1");
  clock.Set(later + 0.9 / 24);
  EXPECT_FALSE(receiver.SweepAbandoned(configured, kAbandonedWorkDays));
  EXPECT_TRUE(Exists(named));
  clock.Set(later + 1.1 / 24);
  EXPECT_TRUE(receiver.SweepAbandoned(configured, kAbandonedWorkDays));
  EXPECT_FALSE(Exists(named));
}

TEST(TransferRecordTest, EntriesRoundTripAndADamagedTailEndsTheRecord) {
  std::vector<VerifiedChunk> chunks = {{0, 100, 0x1234}, {100, 50, ~uint64_t{0}}};
  std::string bytes = RecordEntry(chunks[0]) + RecordEntry(chunks[1]);
  EXPECT_EQ(ParseRecord(bytes, 150), chunks);
  EXPECT_EQ(ParseRecord(bytes.substr(0, 40), 150).size(), 1u);  // cut short
  std::string damaged = bytes;
  damaged[40] ^= 1;
  EXPECT_EQ(ParseRecord(damaged, 150).size(), 1u);
  EXPECT_EQ(ParseRecord(bytes, 120).size(), 1u);  // the second lies beyond the file

  std::string token;
  std::vector<VerifiedChunk> parsed;
  ParseOpenAnswer(FormatOpenAnswer("{T}", chunks), &token, &parsed);
  EXPECT_EQ(token, "{T}");
  EXPECT_EQ(parsed, chunks);
  EXPECT_THROW(ParseOpenAnswer("{T}\n1 2\n", &token, &parsed), Exception);
}

}  // namespace
}  // namespace vantry
