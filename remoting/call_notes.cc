/*
 * Holds each thread's current notes as a pointer that scopes set and restore, so scopes nest;
 * without a scope, callers get a thread-local set that nothing reads.
 */
#include "remoting/call_notes.h"

namespace vantry {
namespace {

thread_local TROCallNotes* current_notes = nullptr;

}  // namespace

TROCallNotes& CurrentCallNotes() {
  thread_local TROCallNotes unread;
  return current_notes != nullptr ? *current_notes : unread;
}

TROCallNotesScope::TROCallNotesScope(TROCallNotes& notes) : outer_(current_notes) {
  current_notes = &notes;
}

TROCallNotesScope::~TROCallNotesScope() { current_notes = outer_; }

}  // namespace vantry
