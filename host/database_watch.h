// TDatabaseWatch: the databases whose newest backup the operator's figures show, and where
// their backups are kept. A database is noted when a caller asks for a backup permission or a
// reclamation for it; `[Metrics] Databases=` adds more. The newest backup is found as
// reclamation finds a database's backups: the entries of the backup directory whose names begin
// with the database's file name.
//
// The list is bounded (kMaxDatabases): callers cannot grow it, or the label space, without end.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/metrics_text.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace vantry {

class TDatabaseWatch {
 public:
  static constexpr size_t kMaxDatabases = 64;

  // Notes `database_file_name` (the name part is kept, without regard to case) with the
  // directory of its backups; a database noted again takes the newer directory.
  void Note(const std::string& database_file_name, const std::string& backup_directory);
  // (database's file name, backup directory) in the order noted.
  std::vector<std::pair<std::string, std::string>> Snapshot() const;

  // Appends vantry_backup_newest_age_seconds and vantry_backup_newest_size_bytes, one sample per
  // database of the list and of `configured` (kept in `default_directory`) that has a backup.
  void Write(MetricsText& out, FileSystem& file_system, TDateTime now,
             const std::vector<std::string>& configured,
             const std::string& default_directory) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> databases_;  // guarded by mutex_
};

}  // namespace vantry
