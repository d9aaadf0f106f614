// `vantry status` against real instances on loopback: several servers in one run, one of them
// stopped and one that accepts but never answers, the newest backup of each database by the name
// of its files, --max-age, the servers file, and --json read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/service_process.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "tests/running_service.h"

namespace vantry::e2e {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

struct ClientRun {
  int exit_code;
  std::string out;
  std::string err;
};

ClientRun RunClient(const std::vector<std::string>& args) {
  ServiceProcess client(VANTRY_PATH, args);
  int code = client.Wait();
  return {code, client.ReadRestOfOutput(), client.ReadRestOfErrors()};
}

// The name a nightly job gives a backup of db.fdb taken `hours` ago: db.fdb.2026-12-10_054102.fbk.
std::string BackupName(const std::string& database, int hours) {
  std::time_t when = std::time(nullptr) - hours * 3600;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", std::localtime(&when));
  return database + "." + stamp + ".fbk";
}

// An instance whose default backup path T:\bak holds the named files.
struct Instance {
  explicit Instance(const std::vector<std::string>& backups) {
    std::filesystem::create_directories(data.path() + "/bak");
    for (const std::string& name : backups) {
      std::ofstream(data.path() + "/bak/" + name, std::ios::binary) << "backup";
    }
    std::ofstream(home.path() + "/Vantry.ini", std::ios::binary)
        << "[Vantry]\r\nDefaultBackupPath=T:\\bak\r\nAllowedBackups=3\r\n[Drives]\r\nT="
        << data.path() << "\r\n";
    service = std::make_unique<RunningService>(home.path());
    server = "127.0.0.1:" + std::to_string(service->port());
  }
  TempDir home;
  TempDir data;
  std::unique_ptr<RunningService> service;
  std::string server;
};

class ClientStatusTest : public ::testing::Test {
 protected:
  // The backups' names and the client's "now" are read in one zone without daylight saving, so
  // an age across a change of the clocks stays what the test wrote.
  static void SetUpTestSuite() {
    const char* zone = std::getenv("TZ");
    saved_zone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  static void TearDownTestSuite() {
    if (saved_zone_) {
      setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static inline std::optional<std::string> saved_zone_;

  ClientStatusTest()
      : fresh_({BackupName("db.fdb", 2), BackupName("db.fdb", 30), "db.fdb.undated.fbk"}),
        stale_({BackupName("db.fdb", 3), BackupName("other.fdb", 72), "other.fdb.fbk"}),
        stopped_({}) {
    stopped_.service->Stop();
  }

  Instance fresh_;
  Instance stale_;
  Instance stopped_;
};

TEST_F(ClientStatusTest, OneLinePerServerAndExitCode1ForTheStoppedOne) {
  ClientRun run = RunClient({"status", "--server", fresh_.server + "," + stale_.server, "--server",
                             stopped_.server, "--database", "db.fdb"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(run.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // In the order given, not in the order of the answers; the newest by its name is 2 h old.
  const std::string ok_line =
      R"(  ok    [^ ]+ \{[0-9A-F-]{36}\}  free [0-9.]+ [KMGTP]?i?B on T:\\bak  permissions 0 of 3  )"
      R"(db\.fdb (1h5[0-9]m|2h0[0-9]m))";
  EXPECT_THAT(lines[0], MatchesRegex(fresh_.server + " *" + ok_line)) << lines[0];
  EXPECT_THAT(lines[1], MatchesRegex(stale_.server + " *  ok    .*db\\.fdb (2h5[0-9]m|3h0[0-9]m)"))
      << lines[1];
  EXPECT_THAT(lines[2], MatchesRegex(stopped_.server + " *  FAIL  unreachable: cannot reach " +
                                     stopped_.server + ": Connection refused\\."));

  // The two that answer, and nothing too old: all is well.
  EXPECT_EQ(RunClient({"status", "--server", fresh_.server, "--server", stale_.server, "--database",
                       "db.fdb"})
                .exit_code,
            0);
}

// --max-age in its three forms against a backup 2 h old, and one 72 h old beside a fresh one.
TEST_F(ClientStatusTest, ABackupOlderThanMaxAgeFails) {
  struct Case {
    std::string server;
    std::string database;
    std::string max_age;  // empty: the default, 26 h
    int exit_code;
  };
  for (const Case& c : std::vector<Case>{{fresh_.server, "db.fdb", "90m", 1},
                                         {fresh_.server, "db.fdb", "3h", 0},
                                         {fresh_.server, "db.fdb", "3600", 1},
                                         {fresh_.server, "db.fdb", "", 0},
                                         {stale_.server, "other.fdb", "", 1},
                                         {stale_.server, "other.fdb", "73h", 0},
                                         // no backup of it at all
                                         {fresh_.server, "none.fdb", "", 1}}) {
    std::vector<std::string> args = {"status", "--server", c.server, "--database", c.database};
    if (!c.max_age.empty()) args.insert(args.end(), {"--max-age", c.max_age});
    ClientRun run = RunClient(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.database << " " << c.max_age << ": " << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.exit_code ? "  FAIL  " : "  ok    "));
  }
  EXPECT_THAT(RunClient({"status", "--server", stale_.server, "--database", "other.fdb"}).out,
              ContainsRegex("other\\.fdb 3d0[0-9]h OLDER THAN 26h00m"));
  ClientRun bad = RunClient({"status", "--server", fresh_.server, "--max-age", "26 hours"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_THAT(bad.err, HasSubstr("--max-age \"26 hours\": give a duration such as 26h"));
}

// The servers file names the servers and the databases, of all and of one; --json is an array
// of one object per server, in the file's order.
TEST_F(ClientStatusTest, ServersFileAndJson) {
  TempDir dir;
  const std::string file = dir.path() + "/servers";
  std::ofstream(file) << "# the morning check\n"
                      << "databases=db.fdb\n\n"
                      << fresh_.server << "\n"
                      << stale_.server << " databases=other.fdb   # nightly at 23:00\n"
                      << stopped_.server << "\n";
  ClientRun run = RunClient({"status", "--servers-file", file, "--json"});
  EXPECT_EQ(run.exit_code, 1);
  nlohmann::json all = nlohmann::json::parse(run.out);
  ASSERT_EQ(all.size(), 3u);

  const nlohmann::json& fresh = all[0];
  EXPECT_EQ(fresh["Server"], fresh_.server);
  EXPECT_EQ(fresh["Ok"], true);
  EXPECT_EQ(fresh["Reachable"], true);
  EXPECT_EQ(fresh["Error"], nullptr);
  EXPECT_THAT(fresh["GUID"].get<std::string>(), MatchesRegex(R"(\{[0-9A-F-]{36}\})"));
  EXPECT_EQ(fresh["BackupPath"], "T:\\bak");
  EXPECT_GT(fresh["FreeBytes"].get<int64_t>(), 0);
  EXPECT_EQ(fresh["Granted"], 0);
  EXPECT_EQ(fresh["MaxLimit"], 3);
  ASSERT_EQ(fresh["Databases"].size(), 1u);
  const nlohmann::json& db = fresh["Databases"][0];
  EXPECT_EQ(db["Database"], "db.fdb");
  EXPECT_EQ(db["Backups"], 3);  // the undated one counts, but has no age
  EXPECT_EQ(db["Newest"], "T:\\bak\\" + BackupName("db.fdb", 2)) << db;
  EXPECT_NEAR(db["AgeSeconds"].get<double>(), 2 * 3600, 600);
  EXPECT_EQ(db["Size"], 6);
  EXPECT_EQ(db["TooOld"], false);

  const nlohmann::json& stale = all[1];
  EXPECT_EQ(stale["Ok"], false);
  EXPECT_EQ(stale["Reachable"], true);
  ASSERT_EQ(stale["Databases"].size(), 2u);
  EXPECT_EQ(stale["Databases"][0]["TooOld"], false);
  const nlohmann::json& other = stale["Databases"][1];
  EXPECT_EQ(other["Database"], "other.fdb");
  EXPECT_EQ(other["Backups"], 2);
  EXPECT_NEAR(other["AgeSeconds"].get<double>(), 72 * 3600, 600);
  EXPECT_EQ(other["TooOld"], true);

  const nlohmann::json& stopped = all[2];
  EXPECT_EQ(stopped["Reachable"], false);
  EXPECT_EQ(stopped["Ok"], false);
  EXPECT_EQ(stopped["Error"], "cannot reach " + stopped_.server + ": Connection refused.");
  EXPECT_EQ(stopped["GUID"], nullptr);
}

// A server that takes the connection and never answers holds the screen only for --timeout; the
// others are reported as usual.
TEST_F(ClientStatusTest, AServerThatNeverAnswersIsGivenUpAfterTheTimeout) {
  Socket silent = Socket::Create();
  silent.Bind("127.0.0.1", 0);
  silent.Listen(4);  // never accepted: the kernel completes the handshake, nobody reads
  const std::string silent_server = "127.0.0.1:" + std::to_string(silent.LocalPort());
  ClientRun run = RunClient({"status", "--server", silent_server + "," + fresh_.server, "--timeout",
                             "1s", "--database", "db.fdb"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, ContainsRegex(silent_server + " *  FAIL  unreachable: " + silent_server +
                                     ": no answer within 1 s\n"));
  EXPECT_THAT(run.out, ContainsRegex(fresh_.server + " *  ok    "));
}

}  // namespace
}  // namespace vantry::e2e
