// The fast transfer with either end a real process killed with SIGKILL at ten points of a
// transfer: the receiving vantryd killed when the sender has ten different amounts acknowledged,
// the sending vantryd (its SendBackup) killed when the receiver has seen ten different numbers of
// chunks arrive. Each time a new transfer of the same file continues from the chunks the record
// holds, sends only the others, and the final file is the source's bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/temp_dir.h"
#include "tests/running_service.h"
#include "transfer/fast_sender.h"
#include "transfer/testing/loopback_fast_receiver.h"
#include "transfer/transfer_record.h"

namespace vantry::e2e {
namespace {

constexpr int64_t kChunk = 64 * 1024;
constexpr int64_t kSize = 64 * kChunk + 12345;  // 65 chunks, the last one short
constexpr int64_t kChunks = (kSize + kChunk - 1) / kChunk;
constexpr char kTarget[] = "D:\\in\\db.fbk";
// How many chunks have travelled when an end is killed: from the first to the last.
constexpr int64_t kKillPoints[] = {1, 2, 4, 8, 13, 21, 30, 42, 55, 65};

class FastTransferKillTest : public ::testing::Test {
 protected:
  FastTransferKillTest() {
    std::mt19937 random(18);
    content_.resize(kSize);
    for (char& c : content_) c = static_cast<char>(random());
    std::ofstream(data_.path() + "/src.bin", std::ios::binary) << content_;
  }
  // A vantryd home whose D: is the data directory, with the fast transfer on.
  std::string Home(const TempDir& home, const std::string& transfer_keys = "") {
    std::ofstream(home.path() + "/Vantry.ini", std::ios::binary)
        << "[Drives]\r\nD=" << data_.path() << "\r\n[Transfer]\r\nFastTransfer=1\r\n"
        << transfer_keys;
    return home.path();
  }
  std::string HostPath(const std::string& relative) const { return data_.path() + "/" + relative; }
  // The chunks the receiver's record holds verified.
  std::vector<VerifiedChunk> Recorded() const {
    std::string path = HostPath("in/db.fbk.l" + std::to_string(kSize) + ".work.record");
    std::ifstream in(path, std::ios::binary);
    return ParseRecord(std::string(std::istreambuf_iterator<char>(in), {}), kSize);
  }
  static int64_t Bytes(const std::vector<VerifiedChunk>& chunks) {
    int64_t bytes = 0;
    for (const VerifiedChunk& chunk : chunks) bytes += chunk.length;
    return bytes;
  }
  // The final file is the source's bytes and nothing of the transfer is left beside it; then it
  // is removed for the next run.
  void ExpectExactAndClear(int64_t point) {
    std::ifstream in(HostPath("in/db.fbk"), std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == content_) << point;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(HostPath("in")), {}), 1) << point;
    std::filesystem::remove(HostPath("in/db.fbk"));
  }
  std::optional<FastSendResult> SendFromTest(int port, std::function<void(int64_t, int64_t)> progress) {
    std::unique_ptr<File> source = OpenHostFileForReading(HostPath("src.bin"));
    FastSendOptions options;
    options.chunk_size = kChunk;
    options.connections = 4;
    options.progress = std::move(progress);
    return SendFast("127.0.0.1:" + std::to_string(port), *source, kSize, kTarget, options);
  }

  VantryLibraryRegistration registrations_;
  TempDir data_, receiver_home_, sender_home_;
  std::string content_;
};

// The receiving vantryd is killed from the sender's progress, the moment it has acknowledged the
// point's chunks (at the last point: all of them, before the finish); a restarted receiver is
// sent exactly the chunks its record does not hold.
TEST_F(FastTransferKillTest, AKilledReceiverIsSentOnlyWhatItsRecordLacks) {
  const std::string home = Home(receiver_home_);
  for (int64_t point : kKillPoints) {
    SCOPED_TRACE(point);
    const int64_t kill_at = std::min(point * kChunk, kSize);
    {
      RunningService receiver(home);
      bool killed = false;  // progress runs on one connection thread at a time
      EXPECT_ANY_THROW(SendFromTest(receiver.port(), [&](int64_t done, int64_t) {
        if (!killed && done >= kill_at) {
          killed = true;
          receiver.Kill();
        }
      }));
      ASSERT_TRUE(killed);
    }
    const std::vector<VerifiedChunk> recorded = Recorded();
    EXPECT_GE(Bytes(recorded), kill_at);
    RunningService receiver(home);
    std::optional<FastSendResult> result = SendFromTest(receiver.port(), nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->skipped, Bytes(recorded));
    EXPECT_EQ(result->chunks, kChunks - static_cast<int64_t>(recorded.size()));
    ExpectExactAndClear(point);
  }
}

// The sending vantryd is killed in the middle of its SendBackup when the point's chunk arrives;
// a new SendBackup from a new sending vantryd carries only the chunks that were not recorded.
TEST_F(FastTransferKillTest, AKilledSendersNextSendBackupCarriesOnlyTheMissingChunks) {
  DriveMap drives({{'D', data_.path()}});
  PosixFileSystem file_system(drives);
  SystemClock clock;
  LoopbackFastReceiver receiving(file_system, clock);
  const std::string home = Home(sender_home_, "ChunkSizeKiB=64\r\nConnections=4\r\n");
  std::mutex mutex;
  int64_t arrived = 0, kill_at = 0;
  std::unique_ptr<RunningService> sender;  // guarded by mutex while a transfer runs
  receiving.receiver().on_chunk_arrived = [&](int64_t, TROBinaryMemoryStream&) {
    std::lock_guard<std::mutex> lock(mutex);
    if (kill_at > 0 && arrived >= kill_at) throw Exception("the sender was killed");
    if (++arrived == kill_at) {
      sender->Kill();
      throw Exception("the sender was killed");
    }
  };
  auto send_backup = [&] {
    int port;
    {
      std::lock_guard<std::mutex> lock(mutex);
      port = sender->port();
    }
    Caller caller(port);
    caller.service().SendBackup("D:\\src.bin", receiving.Address(), kTarget);
  };
  for (int64_t point : kKillPoints) {
    SCOPED_TRACE(point);
    {
      std::lock_guard<std::mutex> lock(mutex);
      sender = std::make_unique<RunningService>(home);
      arrived = 0;
      kill_at = point;
    }
    EXPECT_ANY_THROW(send_backup());
    receiving.receiver().WaitUntilIdle();  // every call of the dead sender is answered
    const std::vector<VerifiedChunk> recorded = Recorded();
    // Every chunk that arrived before the one that killed the sender was written and recorded.
    EXPECT_EQ(static_cast<int64_t>(recorded.size()), point - 1);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(arrived, point);
      sender = std::make_unique<RunningService>(home);
      arrived = 0;
      kill_at = 0;
    }
    send_backup();
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(arrived, kChunks - static_cast<int64_t>(recorded.size()));
      sender.reset();
    }
    ExpectExactAndClear(point);
  }
}

}  // namespace
}  // namespace vantry::e2e
