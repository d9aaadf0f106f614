// The receiving side of the fast transfer: FastTransferReceiver holds the transfers that are
// open on this instance, and TFastTransferService is the per-call implementation object of
// VantryFastTransfer that forwards to it.
//
// A transfer is opened by name and size. Opening checks, before any byte travels, that the
// final file does not exist (the receiver's "already exists" assertion) and that no other
// transfer to the same name is open (Exception "Backup File '%s' is being received by another
// transfer"). It lasts as long as the connection that opened it, so a sender that died leaves
// the name free, while its work file and record stay for the next attempt. A new transfer of
// the same name and size takes over an open one whose connection is seen closed although its
// thread has not noticed yet (a sender that retries at once), or that has had no chunk for
// kTakeOverIdleSeconds (its sender is silent, its connections may be dead without a sign); the
// old one's files are closed first, under its lock, and each later call of it fails with
// Exception "Transfer %s of '%s' was taken over by a newer transfer", so never two write one
// file. Chunks are
// checked against their hashes as they arrive (Exception "Chunk at offset %d of '%s' arrived
// damaged", which the sender answers by sending the chunk again), written at their offsets and
// recorded. Finishing flushes the work file, reads back and checks the chunks recorded by an
// earlier attempt, and compares the whole file's checksum with the sender's; only a file that
// matches takes the final name, written through (file, then directory). A file that does not
// match is removed with its record, and the transfer fails.
//
// Ownership: the receiver owns the open transfers and their files; `file_system` must outlive it.
// Thread safety: every operation may be called from any number of connection threads at once.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "remoting/remotable.h"
#include "remoting/transport.h"
#include "transfer/fast_transfer_intf.h"

namespace vantry {

// After how many days without a write the work file of a transfer that is not open counts as
// abandoned, unless the settings say otherwise.
inline constexpr int kAbandonedWorkDays = 7;

// How often the service's timer looks for abandoned work files.
inline constexpr int kAbandonedSweepHours = 1;

// After how long without a chunk an open transfer gives way to a new one of its name and size.
inline constexpr int kTakeOverIdleSeconds = 30;

// The text by which a sender recognises a chunk that must be sent again.
inline constexpr char kDamagedChunkText[] = "arrived damaged";

class FastTransferReceiver {
 public:
  // `clock` dates the work files that were abandoned (see Open).
  FastTransferReceiver(FileSystem& file_system, const Clock& clock);
  FastTransferReceiver(const FastTransferReceiver&) = delete;
  FastTransferReceiver& operator=(const FastTransferReceiver&) = delete;
  ~FastTransferReceiver();

  // The operations of VantryFastTransfer. `transport` (may be null: then the transfer stays
  // open until it finishes) is the connection the transfer is tied to. Opening also removes,
  // in the final file's directory, the work files and records of transfers that are not open
  // and were last written more than `abandoned_days` days ago (none when it is 0 or less).
  std::string Open(const std::string& file_name, int64_t total_file_size, int64_t chunk_size,
                   IROTransport* transport, int abandoned_days = kAbandonedWorkDays);
  void Put(const std::string& token, int64_t offset, uint64_t hash, TROBinaryMemoryStream& data);
  void Finish(const std::string& token, uint64_t file_hash);

  // The service's timer: removes the work files and records that Open would remove, in each of
  // `directories` (Windows paths; missing ones are passed over) and in every directory a
  // transfer opened in since this receiver was made. Runs when the clock has moved on by
  // kAbandonedSweepHours since the last run, or on the first call; returns whether it ran.
  bool SweepAbandoned(const std::vector<std::string>& directories, int abandoned_days);

  // Transfers open now.
  size_t OpenCount() const;
  // Returns once no transfer is open and none is still being written by a call that outlived
  // its transfer: the files of every transfer are closed then.
  void WaitUntilIdle();

  // Test hook: sees every chunk as it arrived, before its hash is checked. Set before use.
  std::function<void(int64_t offset, TROBinaryMemoryStream& data)> on_chunk_arrived;
  // For the operator's counters, set before use and called from connection threads at once: the
  // bytes of every verified chunk written, and +1 for a transfer opened, -1 for one let go.
  std::function<void(int64_t bytes)> on_chunk_written;
  std::function<void(int delta)> on_open_changed;

 private:
  struct Transfer;
  std::shared_ptr<Transfer> Find(const std::string& token) const;
  void Close(const std::string& token);

  void RemoveAbandoned(const std::string& directory, int days);
  // Called with mutex_ held: whether a transfer of `total_file_size` bytes may take the name of
  // `open`.
  bool MayTakeOver(const Transfer& open, int64_t total_file_size) const;
  // Called with the transfer's mutex held.
  static void ThrowIfSuperseded(const Transfer& transfer, const std::string& token);

  FileSystem& file_system_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;  // a transfer was let go
  size_t alive_ = 0;              // guarded by mutex_: Transfer objects in existence
  std::map<std::string, std::shared_ptr<Transfer>> by_token_;  // guarded by mutex_
  std::map<std::string, std::string> token_by_name_;           // upper-cased name -> token
  std::map<std::string, std::string> seen_directories_;  // guarded by mutex_: upper-cased -> as given
  std::mutex sweep_mutex_;                              // one sweep at a time
  std::optional<TDateTime> last_sweep_;                  // guarded by sweep_mutex_
};

class TFastTransferService : public TRORemotable, public IFastTransfer {
 public:
  // `receiver` must outlive the object; `abandoned_days` as for FastTransferReceiver::Open.
  TFastTransferService(FastTransferReceiver& receiver, int abandoned_days)
      : receiver_(receiver), abandoned_days_(abandoned_days) {}

  std::string OpenTransfer(const std::string& file_name, int64_t total_file_size,
                           int64_t chunk_size) override;
  void PutChunk(const std::string& token, int64_t offset, int64_t hash,
                TROBinaryMemoryStream* data) override;
  void FinishTransfer(const std::string& token, int64_t file_hash) override;

 private:
  FastTransferReceiver& receiver_;
  const int abandoned_days_;
};

}  // namespace vantry
