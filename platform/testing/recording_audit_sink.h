// A sink for tests that keeps every audit entry it is given, in the order written.
//
// Thread safety: every member from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audit_sink.h"

namespace vantry {

class RecordingAuditSink : public AuditSink {
 public:
  void Write(const AuditEntry& entry) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    written_.notify_all();
  }
  // Waits until at least `count` entries were written, or `limit` passed; whether they were.
  bool WaitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
  }
  std::vector<AuditEntry> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::vector<AuditEntry> entries_;  // guarded by mutex_
};

}  // namespace vantry
