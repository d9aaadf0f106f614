/*
 * Turns a finished remote call, or a refused connection, into an AuditEntry for the host's sink.
 * AuditEntryForCall reads the call's notes to decide whether an entry is due at all, then copies
 * the outcome, the caller from the transport, the noted paths, target and byte count, and the
 * duration. Summary runs last, building the one-line message from the fields already filled in.
 * AuditEntryForRefusedCaller makes the fixed "Connect"/"refused" warning entry around a message
 * the caller of this function has already written.
 */
#include "host/call_audit.h"

#include "platform/codepage.h"
#include "platform/exception.h"

namespace vantry {
namespace {

// The summary names at most this many paths; reclamation may delete many more.
constexpr size_t kPathsInMessage = 2;

std::string Summary(const AuditEntry& entry) {
  std::string text = entry.operation;
  for (size_t i = 0; i < entry.paths.size() && i < kPathsInMessage; ++i) {
    text += (i == 0 ? " " : " -> ") + entry.paths[i];
  }
  if (entry.paths.size() > kPathsInMessage) {
    text += Format(" and %d more", entry.paths.size() - kPathsInMessage);
  }
  if (!entry.target.empty()) text += " to " + entry.target;
  text += " by " + entry.caller;
  if (!entry.certificate.empty()) text += " (" + entry.certificate + ")";
  text += ": " + entry.outcome;
  if (entry.bytes >= 0) text += Format(", %d bytes", entry.bytes);
  return text;
}

}  // namespace

std::string CallerText(const std::string& address, int port) {
  return Format("%s:%d", address, port);
}

std::optional<AuditEntry> AuditEntryForCall(const TROCallRecord& call) {
  const TROCallNotes* notes = call.notes;
  // Calls without notes and operations noted kNone leave here, before anything is allocated.
  if (notes == nullptr || notes->audit == TROAudit::kNone) return std::nullopt;
  const bool failed = call.outcome != "ok";
  if (notes->audit == TROAudit::kIfFailed && !failed) return std::nullopt;
  AuditEntry entry;
  entry.operation = std::string(call.operation);
  // A shortfall replaces the outcome only for a call that did not fail. This is how a SendBackup
  // that returned normally can still be entered as "no source", with warning priority.
  entry.outcome = failed || notes->shortfall == nullptr ? std::string(call.outcome)
                                                        : std::string(notes->shortfall);
  entry.priority = entry.outcome == "ok" ? kAuditPriorityInfo : kAuditPriorityWarning;
  // Without a transport, caller and certificate stay empty, and Summary then ends up with a bare "
  // by ".
  if (call.transport != nullptr) {
    entry.caller = CallerText(call.transport->GetClientAddress(), call.transport->GetClientPort());
    entry.certificate = call.transport->GetClientCertificateName();
  }
  // Paths travel in the system's code page; the journal keeps UTF-8.
  for (const std::string& path : notes->paths) entry.paths.push_back(AnsiToUtf8(path));
  entry.target = AnsiToUtf8(notes->target);
  entry.bytes = notes->bytes;
  entry.seconds = call.seconds;
  // Must come after every other field is set, since Summary reads them all.
  entry.message = Summary(entry);
  return entry;
}

AuditEntry AuditEntryForRefusedCaller(const std::string& address, int port,
                                      const std::string& message) {
  AuditEntry entry;
  entry.message = message;
  entry.priority = kAuditPriorityWarning;
  entry.caller = CallerText(address, port);
  entry.operation = "Connect";
  entry.outcome = "refused";
  return entry;
}

}  // namespace vantry
