// The driver's exports as the groups call them: each call is counted on
// its thread, so that a callback made from any other thread shows, and
// every text handed over (the initialisation text, an event's name and
// value) is a guarded copy that ends against an inaccessible page.
#pragma once

#include "driver_library.hpp"
#include "group_report.hpp"

namespace zelvo::check {

using loader::DriverExports;

// Exports that call these ones; one driver per process.
const DriverExports& watchedExports(const DriverExports& driver);

// After each call into the driver that is not nested in another, what the
// driver wrote to standard output or error fails at the request marked
// last on report (null: not looked at).
void watchOutput(GroupReport* report);

// The driver's own exports behind the watched ones, for timing the driver
// alone.
const DriverExports& unwatchedExports();

// True on a thread that is inside a call into the driver right now.
bool insideDriverCall();
// True while a call into the driver runs on any thread.
bool anyDriverCallRunning();

// The host's own pointer for an event name the driver was given as a
// guarded copy during a call still running; other pointers come back as
// they are.
const char* hostEventName(const char* name);

}  // namespace zelvo::check
