/*
 * Turns the per-activity atomic figures into the operator's metric families. Count adds to the
 * slot of figures_ picked by the activity's value, and Get reads that slot back. Write walks
 * kFamilies in table order and emits one family header and one unlabelled sample per entry. The
 * table, not the enum, decides which activities are reported and under which metric name.
 */
#include "host/host_counters.h"

namespace vantry {

namespace {

struct Family {
  THostActivity activity;
  const char* name;
  const char* type;
  const char* help;
};

constexpr Family kFamilies[] = {
    {THostActivity::kBackupBytesReceived, "vantry_backup_received_bytes_total", "counter",
     "Bytes of backup chunks received and written (ReceiveBackup and the fast transfer)."},
    {THostActivity::kBackupBytesSent, "vantry_backup_sent_bytes_total", "counter",
     "Bytes of backup files SendBackup delivered whole to other instances (chunks a target "
     "held already from an earlier attempt are not counted again)."},
    {THostActivity::kTransfersInFlight, "vantry_transfers_in_flight", "gauge",
     "Backup transfers going on now: SendBackup calls and fast transfers being received."},
    {THostActivity::kTransferFailures, "vantry_transfer_failures_total", "counter",
     "SendBackup calls that ended in an error."},
    {THostActivity::kChunksSentAgain, "vantry_transfer_chunks_retried_total", "counter",
     "Chunks the fast transfer sent again because they arrived damaged."},
    {THostActivity::kBytesArchived, "vantry_archived_bytes_total", "counter",
     "Sizes of the files replaced by a ZIP archive."},
    {THostActivity::kReclaimedFiles, "vantry_reclaimed_files_total", "counter",
     "Backup files deleted by MakeSpaceOnDiskForBackup."},
    {THostActivity::kReclaimedBytes, "vantry_reclaimed_bytes_total", "counter",
     "Bytes of the backup files deleted by MakeSpaceOnDiskForBackup."},
};

}  // namespace

void THostCounters::Count(THostActivity activity, int64_t amount) {
  // The in-flight gauge must fall when a transfer ends, so only it takes negative amounts. For any
  // other activity a negative amount returns before the atomic is touched, so
  // Count(kReclaimedFiles, -3) leaves that figure as it was.
  if (amount < 0 && activity != THostActivity::kTransfersInFlight) return;
  // Relaxed order is enough because each slot stands alone and publishes no other memory. The
  // index stays in range only while the activity's value is at most kReclaimedBytes, the bound
  // kActivities is built from.
  figures_[static_cast<size_t>(activity)].fetch_add(amount, std::memory_order_relaxed);
}

int64_t THostCounters::Get(THostActivity activity) const {
  return figures_[static_cast<size_t>(activity)].load(std::memory_order_relaxed);
}

void THostCounters::Write(MetricsText& out) const {
  for (const Family& family : kFamilies) {
    out.Family(family.name, family.type, family.help);
    out.Sample(family.name, static_cast<double>(Get(family.activity)));
  }
}

}  // namespace vantry
