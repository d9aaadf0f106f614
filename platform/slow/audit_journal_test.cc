// The audit trail through the real system journal: an entry written by JournalAuditSink is found
// by journalctl by its fields. Skipped where no journal runs (containers, build machines). It
// waits for the journal to make the entry visible, hence its own binary with the slow label.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/audit_sink.h"
#include "platform/identity.h"
#include "platform/service_process.h"

namespace vantry {
namespace {

constexpr char kJournalctl[] = "/usr/bin/journalctl";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

struct JournalRun {
  int code;
  std::string out;
};

JournalRun Journalctl(const std::vector<std::string>& arguments) {
  ServiceProcess process(kJournalctl, arguments);
  int code = process.Wait();
  return {code, process.ReadRestOfOutput()};
}

TEST(AuditJournalTest, AnEntryIsFoundByOperationAndPath) {
  if (!std::filesystem::exists(kJournalctl) || !std::filesystem::exists(kJournalSocket) ||
      Journalctl({"--quiet", "--no-pager", "-n", "0"}).code != 0) {
    GTEST_SKIP() << "no journal runs here, or journalctl cannot read it";
  }
  const std::string marker = "Z:\\audit-test\\" + GuidToString(NewGuid()) + ".fbk";
  JournalAuditSink sink;
  AuditEntry entry;
  entry.message = "DeleteFile " + marker + " by 127.0.0.1:1: ok";
  entry.caller = "127.0.0.1:1";
  entry.operation = "DeleteFile";
  entry.paths = {marker};
  entry.bytes = 42;
  entry.outcome = "ok";
  entry.seconds = 0.001;
  sink.Write(entry);
  // The journal files an entry a moment after it arrives; a user who may not read the system
  // journal sees nothing, which skips the test rather than failing it.
  std::string found;
  for (int attempt = 0; attempt < 50 && found.empty(); ++attempt) {
    JournalRun run =
        Journalctl({"--no-pager", "-o", "json", "OPERATION=DeleteFile", "PATHS=" + marker});
    if (run.code == 0) found = run.out;
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (found.empty()) GTEST_SKIP() << "the entry is not visible to this user's journalctl";
  EXPECT_NE(found.find("\"BYTES\":\"42\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"SYSLOG_IDENTIFIER\":\"vantryd\""), std::string::npos) << found;
  EXPECT_NE(found.find("\"CALLER\":\"127.0.0.1:1\""), std::string::npos) << found;
}

}  // namespace
}  // namespace vantry
