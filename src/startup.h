// Start-up steps shared by the program and tallowby-invoke.
#pragma once

#include "commands/app_context.h"

namespace tallowby {

// The process will hold the credential and the service's answers: its memory is kept out of core
// files and closed to debuggers first. A system that refuses is reported on standard error and the
// start goes on.
void keep_process_memory_private(AppContext& app);

// Whether this start runs the program or leaves the user to the copy already running.
enum class StartMode { run, already_running };

// One program per user and display. Takes the claim, after which every later start shows and
// presents `main`; or finds another copy holding it, which was asked to bring its window forward.
// A claim that cannot be made is reported on standard error and the program runs all the same.
StartMode claim_single_program(AppContext& app);

// When the accessibility worker's thread starts: the program starts it before any window exists;
// the command-line tool, which seldom needs it, with its first request.
enum class UiaWorkerStart { at_start_up, on_first_request };

// Registers the managed states in their fixed order, each with its initial value (no I/O). The
// Glint steps keep `app`, which must outlive its states. Fails with the sentence for standard
// error when the accessibility worker's thread cannot be started at start-up.
support::Result<support::Unit> register_managed_states(AppContext& app,
                                                       UiaWorkerStart start = UiaWorkerStart::at_start_up);

// The library's work at start, each piece off the main thread: an older file brought up to date
// now (commands meanwhile say so or wait); the rest, which nobody waits for, once the window has
// answered its first page of clips: the sweep of screenshot files a kill left without their clip,
// the kept features of clips from older versions, and a purge of deleted words a quit or a kill
// left owed.
void start_library_work(AppContext& app);

// Ends the accessibility worker and waits for its thread, which uses the platform's facilities
// and the managed states: before the runtime, the states and the facilities go.
void stop_worker_threads(AppContext& app);

}  // namespace tallowby
