// `vantry status`, the morning check over several instances: each server is asked in parallel,
// within a timeout, for its identity, the free space on its default backup path, the backup
// permissions in use, and the newest backup of each database named; one line (or one JSON object)
// per server, and an exit code that says whether anything needs the operator.
//
// A database's backups are found the way reclamation finds them: the entries of the default
// backup path whose names begin with the database's file name (GetBackupFileNames of
// PATH\NAME*.*), of which FileExists keeps the files. The service's operations tell no file times,
// so a backup's time is the date and time written in its name after the database's file name
// (db.fdb.2026-12-10.fbk, db.fdb_20261210_0541.fbk, db.fdb.2026-12-10T05-41-02.fbk), read as the
// server's local time; the newest is the one named latest, and a database whose backups carry no
// date in their names has no known age.
//
// Thread safety: AskServers runs one thread per server, each with its own session; the other
// functions are pure or run on the calling thread.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "tools/tls_setup.h"

namespace vantry::client {

// One server to ask and the databases (file names, UTF-8) whose newest backup it reports.
struct StatusTarget {
  std::string server;  // "host[:port]" or "tls://host[:port]"
  std::vector<std::string> databases;
};

// The servers of a servers file: one per line, blank lines and "#" comments skipped. A line
// "databases=a.fdb,b.fdb" names databases of every server in the file; a server line may carry
// its own, "db1:8090 databases=c.fdb". Throws UsageError naming the file and line for a line it
// cannot read, and when the file cannot be read.
struct ServersFile {
  std::vector<StatusTarget> targets;   // each with its own databases only
  std::vector<std::string> databases;  // of every server
};
ServersFile ReadServersFile(const std::string& path);

// The items of comma-separated lists, blanks around them dropped, empty ones skipped: the form of
// --server a,b,c (also repeated) and of --database.
std::vector<std::string> SplitList(const std::vector<std::string>& values);

// Seconds of a duration written "26h", "90m", "45s", "2d" or a plain number of seconds; more
// than 0. Throws UsageError naming `option` otherwise.
int64_t ParseDurationSeconds(std::string_view text, std::string_view option);

// The date and time written in `rest`, what follows the database's file name in a backup's name
// (".2026-12-10.fbk", "_20261210_054102.fbk"): the first date YYYY-MM-DD or YYYYMMDD of a year
// from 1980 to 2107, with the time HH-MM[-SS] (or HHMM[SS], ":" or "." between) that follows it,
// after a "T", "_", " ", "." or "-" or directly; midnight without one. nullopt when there is none.
std::optional<TDateTime> BackupTimeFromName(std::string_view rest);

struct BackupStatus {
  std::string database;           // as named, UTF-8
  int backups = 0;                // files found by the reclamation rule
  std::string newest;             // the newest dated one's path (UTF-8); empty when none
  std::optional<TDateTime> time;  // its time as its name says
  std::optional<int64_t> age_seconds;
  int64_t size = 0;      // its size in bytes
  bool too_old = false;  // older than the maximum age
};

struct ServerStatus {
  std::string server;  // as given
  bool reachable = false;
  std::string error;  // the one-line reason of a failure; empty when every call answered
  std::string computer_name;
  std::string guid;
  std::string backup_path;  // DefaultBackupPath, UTF-8
  std::optional<int64_t> free_bytes;
  std::string free_error;  // why there is no figure (e.g. the path does not exist)
  int32_t granted = 0;
  int32_t max_limit = 0;
  std::vector<BackupStatus> backups;

  // Reachable, every call answered, every database named has a backup, and none that is dated
  // is older than the maximum age.
  bool Ok() const;
};

struct StatusOptions {
  std::chrono::seconds timeout{10};
  int64_t max_age_seconds = 26 * 3600;
};

// Asks every target at once, each on its own thread and connections, and waits at most
// `options.timeout` for all of them; a server that has not answered by then is reported
// unreachable ("no answer within 10 s") and its thread is left behind, blocked in its call, and
// `*abandoned` is set: the process must then end without waiting for it (std::_Exit). The
// results are in the order of `targets`. Throws UsageError for a malformed server and what the
// TLS files throw, before any server is asked.
std::vector<ServerStatus> AskServers(const std::vector<StatusTarget>& targets,
                                     const ClientTlsFiles& tls, const StatusOptions& options,
                                     const Clock& clock, bool* abandoned);

// One line per server: "SERVER  ok  NAME GUID  free 1.2 GiB on PATH  permissions 0 of 2  db.fdb
// 5h12m" (FAIL and the reason for a server that needs the operator).
std::string StatusText(const std::vector<ServerStatus>& statuses, const StatusOptions& options);
// A JSON array of one object per server, and a newline.
std::string StatusJson(const std::vector<ServerStatus>& statuses);

// The options of the command as typed.
struct StatusArgs {
  std::vector<std::string> databases;  // --database, each may be a comma-separated list
  std::string servers_file;
  std::string timeout = "10s";
  std::string max_age = "26h";
};

// Adds `status` with its options (into `args`) to `app`; the caller sets its callback.
CLI::App* AddStatusCommand(CLI::App& app, StatusArgs& args);

// Runs the status of the servers named by `server_values` (every --server given, each may be
// a comma-separated list) and the servers file, or of `default_server` when neither names one;
// prints the lines (or the JSON array under `json`) on stdout and returns the exit code: 0 when
// every server is Ok(), else 1. Throws UsageError for bad options, before any server is asked.
// When a server did not answer in time the process ends here, after printing (see AskServers).
int RunStatus(const StatusArgs& args, const std::vector<std::string>& server_values,
              const std::string& default_server, const ClientTlsFiles& tls, bool json);

}  // namespace vantry::client
