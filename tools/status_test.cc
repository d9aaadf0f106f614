/*
 * Tests the client tool's parsing helpers: finding a backup's date and time in the tail of a file
 * name, reading durations with an s, m, h or d unit, splitting comma lists, and reading a servers
 * file into targets and shared databases.
 */
#include "tools/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/temp_dir.h"
#include "tools/usage_error.h"

namespace vantry::client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Each case pairs a name tail with the parts it must yield, or nullopt; 2025-02-29 fails because
// 2025 is no leap year, month 13 fails, and 1979-12-31 is refused too.
TEST(StatusTest, BackupTimeIsTheFirstValidDateInTheName) {
  struct Case {
    const char* rest;
    std::optional<DateTimeParts> expected;
  };
  for (const Case& c : std::vector<Case>{
           {".2026-12-10.fbk", DateTimeParts{2026, 12, 10}},
           {"_20261210_0541.fbk", DateTimeParts{2026, 12, 10, 5, 41}},
           {".2026-12-10T05-41-02.fbk", DateTimeParts{2026, 12, 10, 5, 41, 2}},
           {".20261210054102.fbk", DateTimeParts{2026, 12, 10, 5, 41, 2}},
           {".2024-02-29 23:59:59.fbk", DateTimeParts{2024, 2, 29, 23, 59, 59}},
           // A number that is no date is passed over for the one that is.
           {".1234-56-78.2026-01-02.fbk", DateTimeParts{2026, 1, 2}},
           {".2026-1210.fbk", std::nullopt},  // the parts are joined alike or not at all
           {".2025-02-29.fbk", std::nullopt},
           {".2026-13-01.fbk", std::nullopt},
           {".1979-12-31.fbk", std::nullopt},
           {".fbk", std::nullopt},
           {"_1.fbk", std::nullopt},
       }) {
    std::optional<TDateTime> time = BackupTimeFromName(c.rest);
    // Presence is asserted first so that the comparison below never dereferences an empty
    // optional.
    ASSERT_EQ(time.has_value(), c.expected.has_value()) << c.rest;
    if (time) EXPECT_DOUBLE_EQ(*time, EncodeDateTime(*c.expected)) << c.rest;
  }
}

TEST(StatusTest, DurationsInSecondsMinutesHoursAndDays) {
  EXPECT_EQ(ParseDurationSeconds("26h", "--max-age"), 26 * 3600);
  EXPECT_EQ(ParseDurationSeconds("90m", "--max-age"), 90 * 60);
  EXPECT_EQ(ParseDurationSeconds("3600", "--max-age"), 3600);
  EXPECT_EQ(ParseDurationSeconds("10s", "--timeout"), 10);
  EXPECT_EQ(ParseDurationSeconds("2d", "--max-age"), 2 * 86400);
  // Empty text, zero in any unit, a sign, an inner space, a fraction, an upper-case unit and a
  // bare unit each raise a UsageError quoting the option and the text.
  for (const char* bad : {"", "0", "0h", "-5", "26 h", "1.5h", "26H", "h"}) {
    EXPECT_THAT([&] { ParseDurationSeconds(bad, "--timeout"); },
                ThrowsMessage<UsageError>(HasSubstr("--timeout \"" + std::string(bad) + "\"")))
        << bad;
  }
}

TEST(StatusTest, ServerListsAndTheServersFile) {
  // Each element is split on commas and trimmed, and empty pieces are dropped.
  EXPECT_THAT(SplitList({"a, b,,c", " d "}), ElementsAre("a", "b", "c", "d"));

  TempDir dir;
  const std::string path = dir.path() + "/servers";
  // CRLF endings, a comment line, an indented server, a mixed-case Databases line that fills the
  // file-wide list, and a server with its own databases and a trailing comment.
  std::ofstream(path) << "# nightly\r\n  db1:8090\r\nDatabases = a.fdb, b.fdb\r\n"
                      << "tls://db2 databases=c.fdb # the second site\r\n\r\n";
  ServersFile file = ReadServersFile(path);
  ASSERT_EQ(file.targets.size(), 2u);
  EXPECT_EQ(file.targets[0].server, "db1:8090");
  EXPECT_TRUE(file.targets[0].databases.empty());
  EXPECT_EQ(file.targets[1].server, "tls://db2");
  EXPECT_THAT(file.targets[1].databases, ElementsAre("c.fdb"));
  EXPECT_THAT(file.databases, ElementsAre("a.fdb", "b.fdb"));

  // Two words on a line without databases= are refused, and the error names the line number.
  std::ofstream(path) << "db1\ndb2 db3\n";
  EXPECT_THAT([&] { ReadServersFile(path); },
              ThrowsMessage<UsageError>(HasSubstr("line 2: \"db2 db3\" is neither a server")));
  EXPECT_THAT([&] { ReadServersFile(dir.path() + "/none"); },
              ThrowsMessage<UsageError>(HasSubstr("cannot be read")));
}

}  // namespace
}  // namespace vantry::client
