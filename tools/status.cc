/*
 * Implements the `status` command: it parses durations and server lists, asks every server on its
 * own detached thread, and renders the results as aligned text or JSON. RunStatus merges the
 * command-line and servers-file targets, then hands them to AskServers. AskServers captures one
 * clock reading, starts one thread per target and waits on a shared Answers block until all are
 * done or the timeout passes. Each thread runs AskServer, which fills a ServerStatus with
 * NewestBackup entries. If any thread is still blocked, RunStatus ends the process with std::_Exit
 * after flushing output.
 */
#include "tools/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/codepage.h"
#include "platform/path_helpers.h"
#include "platform/thread.h"
#include "tools/checked_commands.h"
#include "tools/client_session.h"
#include "tools/error_report.h"
#include "tools/operation_commands.h"
#include "tools/plan.h"
#include "tools/usage_error.h"

namespace vantry::client {
namespace {

// A status thread makes a handful of calls, a TLS handshake at most; no deep recursion.
constexpr size_t kStatusThreadStack = 1 << 20;

// Strips spaces, tabs and carriage returns from both ends; an all-blank or empty input yields "".
std::string Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

// The newest backup of `database` (UTF-8) in `directory` (Windows-1252), by the reclamation rule.
BackupStatus NewestBackup(IVantryService& service, const std::string& directory,
                          const std::string& database, TDateTime now, int64_t max_age_seconds) {
  BackupStatus status;
  status.database = database;
  // The service is given ANSI paths, so the UTF-8 database name is converted first; only its
  // file-name part is kept as the pattern prefix.
  const std::string name = ExtractFileName(ToAnsiArgument(database, "--database"));
  std::string newest;
  for (const std::string& path :
       ListEntries(service, IncludeTrailingBackslash(directory) + name + "*.*")) {
    // Reclamation stops at a directory named like a backup; here it is merely not a backup.
    if (!service.FileExists(path)) continue;
    // Every file counts as a backup, even one with no readable date, so `backups` can be positive
    // while `time` stays empty.
    ++status.backups;
    const std::string file_name = ExtractFileName(path);
    // Only the part after the database name is parsed; min() keeps substr from throwing if a
    // listed name were shorter than the prefix.
    std::optional<TDateTime> time = BackupTimeFromName(
        std::string_view(file_name).substr(std::min(name.size(), file_name.size())));
    // The strict comparison keeps the first-listed file among several with the same time.
    if (time && (!status.time || *time > *status.time)) {
      status.time = time;
      newest = path;
    }
  }
  if (status.time) {
    status.newest = AnsiToUtf8(newest);
    // TDateTime differences are in days, so multiplying by 86400 gives seconds: half a day, 0.5,
    // rounds to 43200.
    status.age_seconds = std::llround((now - *status.time) * 86400.0);
    status.too_old = *status.age_seconds > max_age_seconds;
    status.size = service.GetFileSize(newest);
  }
  return status;
}

// The calls of one server's status, one connection each; failures land in the result.
ServerStatus AskServer(Session& session, const StatusTarget& target, TDateTime now,
                       int64_t max_age_seconds) {
  // `reachable` stays false until the first service call returns, so a failure at connection time
  // reports the server unreachable.
  ServerStatus status;
  status.server = target.server;
  try {
    IVantryService& service = session.Service();
    std::string computer_name, guid;
    service.GetVantryInstanceIdentifier(computer_name, guid);
    status.reachable = true;
    status.computer_name = AnsiToUtf8(computer_name);
    status.guid = AnsiToUtf8(guid);
    const std::string backup_path = service.GetDefaultBackupPath();
    status.backup_path = AnsiToUtf8(backup_path);
    // This inner catch keeps a free-space failure from abandoning the permission and backup checks
    // that follow.
    try {
      status.free_bytes = service.GetFreeDiskSpace(backup_path);
    } catch (const Exception&) {
      // A backup path missing on the server is worth a word on the line, not the end of it.
      status.free_error = DescribeCurrentException().why;
    }
    service.BackupPermissionGranted(status.granted, status.max_limit);
    for (const std::string& database : target.databases) {
      status.backups.push_back(NewestBackup(service, backup_path, database, now, max_age_seconds));
    }
  } catch (...) {
    // Catches everything, so a thread never lets an exception escape and always delivers a status.
    ErrorReport report = DescribeCurrentException();
    // A service that answered the call with an error was reached; a usage error is ours.
    status.reachable = report.exit_code != kUnreachable;
    status.error = ErrorReason("", ServerAddress(target.server), report, false);
  }
  return status;
}

// What the threads of AskServers fill in; shared with each of them, so that a thread left
// behind at the timeout writes into memory that is still its own.
struct Answers {
  // Every field is read and written only under `mutex`; `done_changed` wakes the waiting caller
  // after each thread records its result.
  std::mutex mutex;
  std::condition_variable done_changed;
  // Indexed like `targets`; an empty slot after the wait marks a server that did not answer in
  // time.
  std::vector<std::optional<ServerStatus>> statuses;  // guarded by mutex
  size_t done = 0;                                    // guarded by mutex
};

// Divides by 1024 until the value drops below 1024 or PiB is reached: 1536 gives "1.5 KiB", while
// 512 stays an exact "512 B".
std::string FormatBytes(int64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  return unit == 0 ? fmt::format("{} B", bytes) : fmt::format("{:.1f} {}", value, units[unit]);
}

// "45s", "12m", "5h12m", "3d04h".
std::string FormatAge(int64_t seconds) {
  // Hours and minutes are used up to 48 hours, so 18720 s gives "5h12m" and 172800 s gives
  // "2d00h"; a negative age means the name's date lies ahead of `now`.
  if (seconds < 0) return "in the future";
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m", seconds / 60);
  if (seconds < 48 * 3600) return fmt::format("{}h{:02}m", seconds / 3600, seconds / 60 % 60);
  return fmt::format("{}d{:02}h", seconds / 86400, seconds / 3600 % 24);
}

// The checks run in order: no file found at all, then files without a dated name, and only then a
// real age, which may carry the limit it exceeds.
std::string BackupText(const BackupStatus& b, const StatusOptions& options) {
  if (b.backups == 0) return b.database + " no backup";
  if (!b.age_seconds) return b.database + " age unknown (no date in the names)";
  return fmt::format("{} {}{}", b.database, FormatAge(*b.age_seconds),
                     b.too_old ? " OLDER THAN " + FormatAge(options.max_age_seconds) : "");
}

template <typename T>
nlohmann::ordered_json OrNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// An empty string means "no value" throughout ServerStatus, so the JSON shows it as null.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

// A database with backups but no date in their names still passes, because `too_old` is only ever
// set for a known age.
bool ServerStatus::Ok() const {
  if (!reachable || !error.empty()) return false;
  return std::none_of(backups.begin(), backups.end(),
                      [](const BackupStatus& b) { return b.backups == 0 || b.too_old; });
}

std::vector<std::string> SplitList(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (const std::string& value : values) {
    size_t start = 0;
    for (;;) {
      // When no comma remains, `comma` is npos and `comma - start` overflows to a huge count,
      // which substr clamps to the rest of the string.
      size_t comma = value.find(',', start);
      std::string item = Trim(std::string_view(value).substr(start, comma - start));
      if (!item.empty()) items.push_back(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return items;
}

ServersFile ReadServersFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("--servers-file " + path + ": cannot be read");
  ServersFile file;
  std::string line;
  // The databases line is tried first, so "databases=a.fdb" is never taken as a server named that;
  // a server line without databases leaves group 2 unmatched, which SplitList turns into an empty
  // list.
  static const std::regex server_line(R"(^(\S+)(?:\s+databases\s*=\s*(.*))?$)", std::regex::icase);
  static const std::regex databases_line(R"(^databases\s*=\s*(.*)$)", std::regex::icase);
  for (int number = 1; std::getline(in, line); ++number) {
    // The file is read in binary mode, so a Windows line keeps its '\r'; Trim removes it along
    // with everything after '#'.
    std::string text = Trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    std::smatch match;
    if (std::regex_match(text, match, databases_line)) {
      for (std::string& name : SplitList({match[1].str()})) file.databases.push_back(name);
    } else if (std::regex_match(text, match, server_line)) {
      file.targets.push_back({match[1].str(), SplitList({match[2].str()})});
    } else {
      throw UsageError(
          fmt::format("--servers-file {}, line {}: \"{}\" is neither a server nor "
                      "databases=NAME,...",
                      path, number, text));
    }
  }
  return file;
}

int64_t ParseDurationSeconds(std::string_view text, std::string_view option) {
  // At most nine digits keeps the product within int64: 999999999 days is about 8.6e13 seconds.
  static const std::regex form(R"(^([0-9]{1,9})([smhd]?)$)");
  std::string value(text);
  std::smatch match;
  int64_t seconds = 0;
  if (std::regex_match(value, match, form)) {
    // An empty suffix means seconds, so "3600" and "3600s" are the same; "90m" gives 5400.
    const int64_t unit = match[2] == "m"   ? 60
                         : match[2] == "h" ? 3600
                         : match[2] == "d" ? 86400
                                           : 1;
    seconds = std::stoll(match[1].str()) * unit;
  }
  // A non-matching text leaves `seconds` at 0, and so does "0h", so both produce the same usage
  // error.
  if (seconds <= 0) {
    throw UsageError(
        fmt::format("{} \"{}\": give a duration such as 26h, 90m or 3600 (seconds)", option, text));
  }
  return seconds;
}

std::optional<TDateTime> BackupTimeFromName(std::string_view rest) {
  // The date, its two parts joined alike ("-" or nothing), then a time, after a separator or none.
  static const std::regex stamp(R"(([0-9]{4})(-?)([0-9]{2})\2([0-9]{2}))"
                                R"((?:[T_ .-]?([0-9]{2})[-:.]?([0-9]{2})(?:[-:.]?([0-9]{2}))?)?)");
  // A copy is needed because std::regex works on std::string iterators and `rest` is only a view.
  const std::string text(rest);
  std::smatch m;
  // A match that is no date may have swallowed the start of one: search again one further on.
  for (auto from = text.cbegin(); std::regex_search(from, text.cend(), m, stamp);
       from = m[0].first + 1) {
    // Unmatched optional groups read as 0, so a date without a time means midnight and a missing
    // seconds group means zero seconds.
    auto number = [&m](int group) { return m[group].matched ? std::stoi(m[group].str()) : 0; };
    DateTimeParts parts{number(1), number(3), number(4), number(5), number(6), number(7), 0};
    if (parts.year < 1980 || parts.year > 2107 || parts.month < 1 || parts.month > 12 ||
        parts.day < 1 || parts.hour > 23 || parts.minute > 59 || parts.second > 59) {
      continue;
    }
    // February is allowed 29 days here, and the leap-year rule below then rejects the 29th of
    // February in common years.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = parts.year % 4 == 0 && (parts.year % 100 != 0 || parts.year % 400 == 0);
    if (parts.day > kDays[parts.month - 1] || (parts.month == 2 && parts.day == 29 && !leap)) {
      continue;
    }
    return EncodeDateTime(parts);
  }
  return std::nullopt;
}

std::vector<ServerStatus> AskServers(const std::vector<StatusTarget>& targets,
                                     const ClientTlsFiles& tls, const StatusOptions& options,
                                     const Clock& clock, bool* abandoned) {
  // Every server is checked before any is asked: a typing error is the operator's to mend.
  std::vector<std::shared_ptr<Session>> sessions;
  for (const StatusTarget& target : targets) {
    sessions.push_back(std::make_shared<Session>(target.server, tls));
  }
  // One reading is taken for all servers, so every age is measured from the same instant.
  const TDateTime now = clock.Now();
  auto answers = std::make_shared<Answers>();
  answers->statuses.resize(targets.size());
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (size_t i = 0; i < targets.size(); ++i) {
    // The lambda holds its own shared_ptrs and a copy of the target, so an abandoned thread
    // outlives this frame without touching freed memory.
    StartDetachedThread(
        [answers, session = sessions[i], target = targets[i], i, now,
         max_age = options.max_age_seconds] {
          ServerStatus status = AskServer(*session, target, now, max_age);
          std::lock_guard<std::mutex> lock(answers->mutex);
          answers->statuses[i] = std::move(status);
          ++answers->done;
          answers->done_changed.notify_all();
        },
        kStatusThreadStack);
  }
  std::unique_lock<std::mutex> lock(answers->mutex);
  // The predicate guards against spurious wakeups and stops waiting as soon as the last thread has
  // reported.
  answers->done_changed.wait_until(lock, deadline, [&] { return answers->done == targets.size(); });
  *abandoned = answers->done < targets.size();
  // The lock is still held while the results are copied, so a thread that finishes now waits on
  // the mutex instead of racing this read.
  std::vector<ServerStatus> statuses;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (answers->statuses[i]) {
      statuses.push_back(*answers->statuses[i]);
      continue;
    }
    // A default ServerStatus is unreachable, so a late server prints as FAIL with its timeout
    // message.
    ServerStatus late;
    late.server = targets[i].server;
    late.error = fmt::format("{}: no answer within {} s", ServerAddress(targets[i].server),
                             options.timeout.count());
    statuses.push_back(std::move(late));
  }
  return statuses;
}

std::string StatusText(const std::vector<ServerStatus>& statuses, const StatusOptions& options) {
  size_t width = 0;
  // Server names are padded to the longest one so that the status columns line up.
  for (const ServerStatus& s : statuses) width = std::max(width, s.server.size());
  std::string out;
  for (const ServerStatus& s : statuses) {
    // "ok  " is padded to the width of "FAIL", so the following fields start in the same column
    // either way.
    std::string line = fmt::format("{:<{}}  {}", s.server, width, s.Ok() ? "ok  " : "FAIL");
    if (!s.reachable) {
      out += line + "  unreachable: " + s.error + "\n";
      continue;
    }
    line += fmt::format("  {} {}", s.computer_name, s.guid);
    // An empty `free_bytes` always pairs with the reason caught in AskServer.
    line += s.free_bytes ? fmt::format("  free {} on {}", FormatBytes(*s.free_bytes), s.backup_path)
                         : fmt::format("  free ? on {} ({})", s.backup_path, s.free_error);
    line += fmt::format("  permissions {} of {}", s.granted, s.max_limit);
    for (const BackupStatus& b : s.backups) line += "  " + BackupText(b, options);
    if (!s.error.empty()) line += "  error: " + s.error;
    out += line + "\n";
  }
  return out;
}

std::string StatusJson(const std::vector<ServerStatus>& statuses) {
  // Uses ordered_json so the keys are written in the order listed below.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ServerStatus& s : statuses) {
    nlohmann::ordered_json databases = nlohmann::ordered_json::array();
    for (const BackupStatus& b : s.backups) {
      databases.push_back(
          {{"Database", b.database},
           {"Backups", b.backups},
           {"Newest", TextOrNull(b.newest)},
           {"NewestTime", b.time ? nlohmann::ordered_json(FormatLocalTime(*b.time)) : nullptr},
           {"AgeSeconds", OrNull(b.age_seconds)},
           {"Size", b.time ? nlohmann::ordered_json(b.size) : nullptr},
           {"TooOld", b.too_old}});
    }
    // Fields that come from the server's answers are null for a server that was never reached.
    const bool answered = s.reachable;
    list.push_back({{"Server", s.server},
                    {"Ok", s.Ok()},
                    {"Reachable", s.reachable},
                    {"Error", TextOrNull(s.error)},
                    {"ComputerName", answered ? nlohmann::ordered_json(s.computer_name) : nullptr},
                    {"GUID", answered ? nlohmann::ordered_json(s.guid) : nullptr},
                    {"BackupPath", answered ? nlohmann::ordered_json(s.backup_path) : nullptr},
                    {"FreeBytes", OrNull(s.free_bytes)},
                    {"FreeError", TextOrNull(s.free_error)},
                    {"Granted", answered ? nlohmann::ordered_json(s.granted) : nullptr},
                    {"MaxLimit", answered ? nlohmann::ordered_json(s.max_limit) : nullptr},
                    {"Databases", databases}});
  }
  // Compact output; the `replace` handler substitutes invalid UTF-8 from server strings instead of
  // throwing.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

CLI::App* AddStatusCommand(CLI::App& app, StatusArgs& args) {
  CLI::App* sub = app.add_subcommand(
      "status",
      "the morning check: asks every server at once for its identity, free space on the default "
      "backup path, permissions in use and the age of each database's newest backup; exit code "
      "1 when a server is unreachable or a backup is missing or too old");
  // allow_extra_args(false) makes each --database take a single value; lists come through commas
  // and SplitList.
  sub->add_option("--database", args.databases,
                  "a database whose newest backup to report, its file name: db.fdb (repeatable, "
                  "or a,b); its backups are the files of the default backup path whose names "
                  "begin with it, their time the date in the name (db.fdb.2026-12-10.fbk)")
      ->allow_extra_args(false)
      ->type_name("NAME");
  sub->add_option("--servers-file", args.servers_file,
                  "servers to ask, one a line (# comments); a line databases=a.fdb,b.fdb names "
                  "databases of all, SERVER databases=... of one")
      ->type_name("FILE");
  sub->add_option("--timeout", args.timeout, "how long to wait for each server: 10s, 1m")
      ->capture_default_str()
      ->type_name("DURATION");
  sub->add_option("--max-age", args.max_age,
                  "the age a newest backup may have: 26h, 90m or seconds")
      ->capture_default_str()
      ->type_name("DURATION");
  sub->footer(
      "Example: vantry status --server db1,db2,tls://db3 --database db.fdb --max-age 26h\n"
      "--server may be given several times and with several servers, HOST[:PORT] or "
      "tls://HOST[:PORT].");
  return sub;
}

int RunStatus(const StatusArgs& args, const std::vector<std::string>& server_values,
              const std::string& default_server, const ClientTlsFiles& tls, bool json) {
  StatusOptions options;
  // Both durations are parsed before anything else, so a bad value fails before any connection is
  // made.
  options.timeout = std::chrono::seconds(ParseDurationSeconds(args.timeout, "--timeout"));
  options.max_age_seconds = ParseDurationSeconds(args.max_age, "--max-age");
  std::vector<std::string> databases = SplitList(args.databases);
  std::vector<StatusTarget> targets;
  if (!args.servers_file.empty()) {
    ServersFile file = ReadServersFile(args.servers_file);
    // Databases from the command line come first, then those from the file's databases lines.
    databases.insert(databases.end(), file.databases.begin(), file.databases.end());
    targets = std::move(file.targets);
  }
  for (const std::string& server : SplitList(server_values)) targets.push_back({server, {}});
  // The default server is used only when neither the file nor --server named one.
  if (targets.empty()) targets.push_back({default_server, {}});
  for (StatusTarget& target : targets) {
    // Shared databases are inserted before each target's own, and every name is converted once
    // here only to reject it early; the result is discarded.
    target.databases.insert(target.databases.begin(), databases.begin(), databases.end());
    for (const std::string& database : target.databases) ToAnsiArgument(database, "--database");
  }
  SystemClock clock;
  bool abandoned = false;
  std::vector<ServerStatus> statuses = AskServers(targets, tls, options, clock, &abandoned);
  std::string out = json ? StatusJson(statuses) : StatusText(statuses, options);
  std::fwrite(out.data(), 1, out.size(), stdout);
  const bool ok =
      std::all_of(statuses.begin(), statuses.end(), [](const ServerStatus& s) { return s.Ok(); });
  const int exit_code = ok ? kOk : kServiceError;
  // std::_Exit skips atexit handlers and stdio flushing, so both streams are flushed explicitly so
  // the report is not lost.
  if (abandoned) {
    // A thread still waits in a call to a server that never answered; ending the process
    // normally would run the destructors of what that thread may still use.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
  }
  return exit_code;
}

}  // namespace vantry::client
