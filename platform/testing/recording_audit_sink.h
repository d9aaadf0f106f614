// A sink for tests that keeps every audit entry it is given, in the order written.
//
// Thread safety: Write() and Entries() from any thread.
#pragma once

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
  std::vector<AuditEntry> entries_;  // guarded by mutex_
};

}  // namespace vantry
