// The audit entries of the host: one for each call whose operation noted that it is audited
// (remoting/call_notes.h: the operations that change, send or delete a file), and one for a
// caller refused by the allow-list. The entries are made here and written to an AuditSink
// (platform/audit_sink.h) by the host.
//
// Thread safety: plain functions of their arguments.
#pragma once

#include <optional>
#include <string>

#include "platform/audit_sink.h"
#include "remoting/dispatch.h"

namespace vantry {

// The entry for `call`, or nothing when its operation did not ask for one (and for a call noted
// TROAudit::kIfFailed that succeeded). Quick for calls that are not audited: one test of the
// notes, nothing allocated.
std::optional<AuditEntry> AuditEntryForCall(const TROCallRecord& call);

// The entry for a caller from `address`:`port` that the allow-list refused; `message` is the
// warning line written for it.
AuditEntry AuditEntryForRefusedCaller(const std::string& address, int port,
                                      const std::string& message);

// "address:port", as CALLER shows a caller.
std::string CallerText(const std::string& address, int port);

}  // namespace vantry
