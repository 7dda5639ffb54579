#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarn/engine/text.h"
#include "tarn/signing/signing.h"

namespace tarn::boot {

// Failed starts in a row after which write-root code is set aside: starts that ended before
// confirmation or unhealthy, and starts that ended in a native crash whenever it came.
inline constexpr int kFailedStartsToSetAside = 2;

enum class TrialStart {
  on_trial,        // recorded durably: the code may be loaded
  crashing,        // it has failed kFailedStartsToSetAside starts in a row: set it aside
  crashed_before,  // the same code (by digest) was set aside as crashing before
  aborted,         // the run time aborted while it ran: set it aside
};

// The trial record, <data dir>/hot-update/trial: which code (its file and digest) a start is
// trying, and how many starts in a row with it have ended before confirmation. It is written
// durably (temporary file, fsync, rename, directory fsync) before any module of the code goes
// to the loader, so any end of the process after that (SIGKILL, an abort, FailFast) leaves it
// behind for the next start to count.
//
// Counts this start against the code when the record names the same file and digest (the
// last start with it never confirmed), else starts the count afresh, and writes the record.
// The digests of the last 16 codes found crashing are kept (<data dir>/hot-update/crashed),
// so that the same code delivered again is set aside at once.
// Raises engine::IoFault when the record cannot be written: code that could not be rolled
// back is not tried.
//
// While code on trial runs, and after its confirmation too, a fatal error of the run time
// itself (Mono's own assertion on metadata or code it cannot make sense of) writes the record
// again, noting the abort and Mono's message, before the process ends: the next start with the
// same code gives `aborted` (and `abort_message`, when given, gets the message). Such an error
// is never the game's own doing, and it comes back at the same place on every start, later in
// the game as well as before its first scene, where no count of starts would see it.
//
// A native crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT outside what Mono turns into a
// managed exception, FailFast's included), on any thread, before confirmation or after it,
// writes the record with the count this start began with and the crash's words as its failure
// ("failure: native crash: SIGSEGV (...)", unless the start noted words first): the start counts
// as failed whenever the crash came, so two such starts in a row give `crashing`; a single
// crash late in a game, followed by a start that ends well, costs nothing.
//
// A start whose failure had words (an exception in the first scene, a loader code, a FailFast
// message) notes them in the record (note_start_failure); `last_failure`, when given, gets the
// newest words noted with the code, for the reason it is set aside.
//
// A start whose confirmation could not save the settings left its release in the record:
// settle_confirmed_release() saves it at the next start that can, and such a start is not
// counted against the code.
TrialStart begin_trial(const engine::Text& path, const signing::Digest& digest,
                       std::string* abort_message = nullptr, std::string* last_failure = nullptr);

// True once this process has put code on trial (begin_trial gave on_trial), confirmed or not.
bool trial_open();

// Notes why this start with code on trial failed, on one line in the record ("failure: ..."),
// for the next start to name when it sets the code aside. The start stays counted, also when
// it was confirmed before (the record is written again). Never throws. Only the first words of a
// start are kept: later failures follow from the first. It locks and allocates, so a signal handler
// cannot call it; a native crash's words (the signal's name) belong in the same line, written from
// what was made ready before the code ran.
void note_start_failure(std::string_view words) noexcept;

// Saves the release of a confirmation that could not save the settings at its own start, and
// then forgets it; left for a later start when the settings still cannot be saved.
void settle_confirmed_release();

// What the run time's fatal error listener does while code is on trial: writes the record with
// the abort and `message` noted, for the next start. Never throws.
void note_run_time_abort(std::string_view message) noexcept;

// What the run time's crash listener does while code is on trial, from the signal handler (so
// only async-signal-safe calls, on what begin_trial made ready): writes the record as above,
// with `what` (up to its first line end) as the crash's words. Never throws.
void note_native_crash(const char* what) noexcept;

// Judges the trial when the first scene switched to after now has started, or its switch failed.
// A healthy start (start_faults.h: no fault of the boot since it began, the scene opened, every
// component made, every start step returned) confirms it: the release is recorded as started
// (settings saved at once), then the record is removed; when the settings cannot be saved, the
// release stays in the record instead and the start still counts as healthy. Any other start
// notes its first fault and stays counted. A run that ends in order before either (the engine
// shuts down first) withdraws this start's count.
void judge_when_next_scene_starts(std::uint64_t release);

// Removes the record (after the code it names was set aside); a failure is logged.
void clear_trial();

}  // namespace tarn::boot
