// A request to stop, made by a signal handler (or the Windows console's
// handler thread) and noticed by every wait of the tools: a wait looks at it
// at least every kStopSliceMs, so that it ends within 100 ms of the request.
#pragma once

namespace zelvo::tools {

// The longest a wait sleeps before it looks at the request again.
constexpr int kStopSliceMs = 50;

// How long a wait begun after the request (the stops that end a session)
// may still take: the line gets the stops if it can take them at all.
constexpr int kAfterStopMs = 300;

// Safe in a signal handler: sets a lock-free flag and nothing else.
void requestStop() noexcept;

bool stopRequested() noexcept;

// For a tool that takes a request as "stop the cameras" and carries on
// (Ctrl-C at the host's prompt).
void clearStopRequest() noexcept;

// The slice of a wait of timeoutMs to sleep before looking again: at most
// kStopSliceMs, never negative.
int stopSlice(int timeoutMs) noexcept;

}  // namespace zelvo::tools
