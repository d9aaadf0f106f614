#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include "platform/audit_sink.h"

namespace vantry {

void JournalAuditSink::Write(const AuditEntry& entry) {
  try {
    std::vector<std::string> fields = AuditJournalFields(entry);
    std::vector<iovec> parts(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      parts[i] = {fields[i].data(), fields[i].size()};
    }
    // A field may hold any bytes, newlines included, when sent as one iovec. The result is
    // not checked: without a journal the entry has nowhere else to go.
    (void)::sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
  } catch (...) {
    // Out of memory while formatting: the entry is lost, the operation goes on.
  }
}

}  // namespace vantry
