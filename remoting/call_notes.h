// TROCallNotes: what an operation tells the operator's audit trail about the call it serves:
// whether the call is to be audited, the paths it touched and the bytes it moved. Dispatch
// gives every call a fresh set, reachable from the operation through CurrentCallNotes() on the
// connection thread that serves the call, and hands it on with the call's record
// (TROCallRecord) once the call is answered. An operation that notes nothing is not audited,
// and costs nothing more than the check of one flag.
//
// Thread safety: a set of notes belongs to the call, and so to one connection thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vantry {

enum class TROAudit : uint8_t {
  kNone,      // not audited
  kIfFailed,  // audited only when the call fails (e.g. a chunk that completes nothing)
  kAlways,
};

struct TROCallNotes {
  TROAudit audit = TROAudit::kNone;
  std::vector<std::string> paths;  // in the order the operation names them
  int64_t bytes = -1;              // -1: none to tell
  std::string target;              // the other instance a file went to, if any
  // The outcome to record for a call that was answered normally but did not do what was asked
  // (a delete that the file system refused); null: the call's own outcome.
  const char* shortfall = nullptr;

  // Starts the notes of an audited operation, replacing whatever they held.
  void Begin(TROAudit when, std::initializer_list<std::string> touched, int64_t moved = -1) {
    audit = when;
    paths.assign(touched);
    bytes = moved;
    target.clear();
    shortfall = nullptr;
  }
};

// The notes of the call this thread serves. Outside a dispatched call (an operation called
// directly, as tests do), a set of this thread's own that nothing reads.
TROCallNotes& CurrentCallNotes();

// Makes `notes` the current ones of this thread while it lives.
class TROCallNotesScope {
 public:
  explicit TROCallNotesScope(TROCallNotes& notes);
  TROCallNotesScope(const TROCallNotesScope&) = delete;
  TROCallNotesScope& operator=(const TROCallNotesScope&) = delete;
  ~TROCallNotesScope();

 private:
  TROCallNotes* outer_;
};

}  // namespace vantry
