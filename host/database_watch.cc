/*
 * Tracks which backup directory each database was last backed up to, and publishes the age and
 * size of each database's newest backup as metrics. Note records the database's file name,
 * compared case-insensitively, with its directory, under a mutex and up to kMaxDatabases names.
 * Write works on a copy taken by Snapshot. It adds the configured databases that were never noted,
 * using the default directory, then asks FindNewestBackup for each one. Two gauge families follow,
 * each labelled by database in UTF-8.
 */
#include "host/database_watch.h"

#include <algorithm>
#include <optional>

#include "lib/servermaintanence/MakeDiskSpace.h"
#include "platform/codepage.h"
#include "platform/path_helpers.h"

namespace vantry {

namespace {

constexpr double kSecondsPerDay = 24.0 * 60 * 60;

// The lambda holds `name` by reference, so it is only valid while the caller's string lives; each
// use passes it straight to a single find_if or none_of.
auto SameDatabase(const std::string& name) {
  return [&name](const std::pair<std::string, std::string>& entry) {
    return AnsiSameText(entry.first, name);
  };
}

}  // namespace

void TDatabaseWatch::Note(const std::string& database_file_name,
                          const std::string& backup_directory) {
  std::string name = ExtractFileName(database_file_name);
  // A path with no file-name part, or an empty directory, is dropped without being recorded.
  if (name.empty() || backup_directory.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(databases_.begin(), databases_.end(), SameDatabase(name));
  // A database that is noted again keeps only its latest directory. A new name past kMaxDatabases
  // is silently ignored.
  if (found != databases_.end()) {
    found->second = backup_directory;
  } else if (databases_.size() < kMaxDatabases) {
    databases_.emplace_back(std::move(name), backup_directory);
  }
}

std::vector<std::pair<std::string, std::string>> TDatabaseWatch::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return databases_;
}

void TDatabaseWatch::Write(MetricsText& out, FileSystem& file_system, TDateTime now,
                           const std::vector<std::string>& configured,
                           const std::string& default_directory) const {
  // The copy lets the file-system lookups below run without holding mutex_, so Note is not blocked
  // meanwhile.
  std::vector<std::pair<std::string, std::string>> databases = Snapshot();
  for (const std::string& name : configured) {
    std::string file_name = ExtractFileName(name);
    // A configured name that was already noted keeps its noted directory. The total list, noted
    // plus configured, stops growing at twice kMaxDatabases.
    if (file_name.empty() || databases.size() >= 2 * kMaxDatabases) continue;
    if (std::none_of(databases.begin(), databases.end(), SameDatabase(file_name))) {
      databases.emplace_back(file_name, default_directory);
    }
  }
  struct Newest {
    std::string database;
    double age_seconds;
    int64_t size;
  };
  std::vector<Newest> found;
  for (const auto& [database, directory] : databases) {
    if (std::optional<FileEntry> newest = FindNewestBackup(file_system, database, directory)) {
      // TDateTime differences are in days: half a day gives 0.5 × 86400 = 43200 seconds. A file
      // written after `now` would give a negative age, which is clamped to 0.
      found.push_back({database, std::max(0.0, (now - newest->last_write) * kSecondsPerDay),
                       newest->size});
    }
  }
  // The family header is written even when no backup was found, so the metric name is always
  // present.
  out.Family("vantry_backup_newest_age_seconds", "gauge",
             "Seconds since the newest backup of each database was last written.");
  for (const Newest& n : found) {
    // Truncated toward zero to whole seconds: 43200.7 is published as 43200.
    out.Sample("vantry_backup_newest_age_seconds", static_cast<double>(int64_t(n.age_seconds)),
               {{"database", AnsiToUtf8(n.database)}});
  }
  out.Family("vantry_backup_newest_size_bytes", "gauge",
             "Size of the newest backup of each database.");
  for (const Newest& n : found) {
    out.Sample("vantry_backup_newest_size_bytes", static_cast<double>(n.size),
               {{"database", AnsiToUtf8(n.database)}});
  }
}

}  // namespace vantry
