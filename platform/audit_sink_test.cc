/*
 * Checks the field list AuditJournalFields builds: every field in its fixed order when all are
 * filled, and only the fixed fields plus BYTES when the texts stay empty.
 */
#include "platform/audit_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantry {
namespace {

using ::testing::ElementsAre;

TEST(AuditJournalFieldsTest, EveryFieldAppearsAsSetAndEmptyOnesStayOut) {
  AuditEntry full;
  full.message = "DeleteFile Z:\\b\\db.fbk by 10.0.0.5:40001: ok, 7 bytes";
  full.caller = "10.0.0.5:40001";
  full.certificate = "operator";
  full.operation = "SendBackup";
  full.paths = {"Z:\\b\\db.fbk", "D:\\in\\db.fbk"};
  full.target = "dbserver2:8090";
  full.bytes = 7;
  full.outcome = "ok";
  full.seconds = 0.25;
  // PRIORITY=6 comes from the default kAuditPriorityInfo, and the two paths become two PATHS
  // fields in the order given.
  EXPECT_THAT(
      AuditJournalFields(full),
      ElementsAre("MESSAGE=DeleteFile Z:\\b\\db.fbk by 10.0.0.5:40001: ok, 7 bytes", "PRIORITY=6",
                  "SYSLOG_IDENTIFIER=vantryd", "CALLER=10.0.0.5:40001", "CERTIFICATE=operator",
                  "OPERATION=SendBackup", "PATHS=Z:\\b\\db.fbk", "PATHS=D:\\in\\db.fbk",
                  "TARGET=dbserver2:8090", "BYTES=7", "OUTCOME=ok", "DURATION=0.250000"));

  AuditEntry bare;
  bare.message = "refused";
  bare.priority = kAuditPriorityWarning;
  // Zero is not negative, so BYTES=0 stays in, while the default seconds of -1 leaves DURATION
  // out.
  bare.bytes = 0;
  EXPECT_THAT(AuditJournalFields(bare),
              ElementsAre("MESSAGE=refused", "PRIORITY=4", "SYSLOG_IDENTIFIER=vantryd", "BYTES=0"));
}

}  // namespace
}  // namespace vantry
