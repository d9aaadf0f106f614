// THostCounters: what the operations told the host they have done (THostActivity), as the
// operator's figures. Each activity is one relaxed atomic, so counting on a connection thread
// never takes a lock.
//
// Thread safety: Count() from any number of threads at once; Write() from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "host/metrics_text.h"
#include "service/vantry_host.h"

namespace vantry {

class THostCounters {
 public:
  // Adds `amount` to the figure of `activity`. Only the transfers in flight go down; a
  // negative amount for a counter is dropped, so counters only grow.
  void Count(THostActivity activity, int64_t amount);
  // Appends the transfer, archive and reclamation families.
  void Write(MetricsText& out) const;

 private:
  int64_t Get(THostActivity activity) const;

  static constexpr size_t kActivities = static_cast<size_t>(THostActivity::kReclaimedBytes) + 1;
  std::array<std::atomic<int64_t>, kActivities> figures_{};
};

}  // namespace vantry
