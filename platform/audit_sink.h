// The audit trail: one structured entry for every operation that changes, sends or deletes a
// file on behalf of a caller, and for every caller refused at the door. AuditSink is where the
// entries go; JournalAuditSink writes them to the system journal as entries of their own, so
// that an operator finds them by field (journalctl OPERATION=DeleteFile, CALLER=..., -o json).
//
// Thread safety: Write() is called from any number of connection threads at once; every sink
// must allow that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantry {

// The journal's priorities (syslog's numbering) that audit entries use.
inline constexpr int kAuditPriorityWarning = 4;  // a refused caller, an operation that failed
inline constexpr int kAuditPriorityInfo = 6;     // an operation that did what was asked

// One entry. Texts are UTF-8; empty texts and a negative `bytes` leave their field out.
struct AuditEntry {
  std::string message;                // MESSAGE: a readable one-line summary
  int priority = kAuditPriorityInfo;  // PRIORITY
  std::string caller;                 // CALLER: "address:port"
  std::string certificate;            // CERTIFICATE: the TLS peer certificate's name
  std::string operation;              // OPERATION: the operation's wire name, e.g. "DeleteFile"
  std::vector<std::string> paths;     // PATHS: one field per path, in the order given
  std::string target;                 // TARGET: the other instance a file was sent to
  int64_t bytes = -1;                 // BYTES
  std::string outcome;                // OUTCOME: "ok", the error class, or what else became of it
  double seconds = -1;                // DURATION in seconds; negative leaves it out
};

class AuditSink {
 public:
  virtual ~AuditSink() = default;
  // Records `entry`. Never throws: an audit trail that cannot be written must not fail the
  // operation it describes.
  virtual void Write(const AuditEntry& entry) = 0;
};

// Sends each entry to the system journal with SYSLOG_IDENTIFIER=vantryd. Without a journal (no
// socket to send to) the entry is dropped and nothing else happens.
class JournalAuditSink : public AuditSink {
 public:
  void Write(const AuditEntry& entry) override;
};

// The journal's fields of `entry` ("MESSAGE=...", "PRIORITY=4", ...) in the order they are sent.
std::vector<std::string> AuditJournalFields(const AuditEntry& entry);

}  // namespace vantry
