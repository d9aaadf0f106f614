/*
 * Turns an AuditEntry into the journal's NAME=value fields in one fixed order: MESSAGE, PRIORITY
 * and SYSLOG_IDENTIFIER always, then each optional field only when it is set.
 */
#include "platform/audit_sink.h"

#include "platform/exception.h"

namespace vantry {

std::vector<std::string> AuditJournalFields(const AuditEntry& entry) {
  std::vector<std::string> fields;
  // Ten covers the three fixed fields and seven single optional ones; PATHS adds one more per
  // path.
  fields.reserve(10 + entry.paths.size());
  fields.push_back("MESSAGE=" + entry.message);
  fields.push_back(Format("PRIORITY=%d", entry.priority));
  fields.push_back("SYSLOG_IDENTIFIER=vantryd");
  auto text = [&](const char* name, const std::string& value) {
    if (!value.empty()) fields.push_back(Format("%s=%s", name, value));
  };
  text("CALLER", entry.caller);
  text("CERTIFICATE", entry.certificate);
  text("OPERATION", entry.operation);
  for (const std::string& path : entry.paths) fields.push_back("PATHS=" + path);
  text("TARGET", entry.target);
  if (entry.bytes >= 0) fields.push_back(Format("BYTES=%d", entry.bytes));
  text("OUTCOME", entry.outcome);
  // Six decimals give microseconds, so 0.25 becomes "DURATION=0.250000".
  if (entry.seconds >= 0) fields.push_back(Format("DURATION=%.6f", entry.seconds));
  return fields;
}

}  // namespace vantry
