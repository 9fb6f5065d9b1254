#pragma once

// SIGINT and SIGTERM as a flag that long-running work on the main thread can
// poll (the Lua hook ends the running call while it is set), for the time
// when the main thread is too busy to take the window system's Quit event.
//
// WatchExitSignals puts a handler in front of the ones installed for the two
// signals (the window system's, which turn a signal into its Quit event): it
// sets the flag, calls the handler it replaced, and installs itself again
// should that one have reinstalled itself. Call it once those are in place;
// calling it again changes nothing. ClearExitSignal takes the flag back once
// the exit request is being handled, so the program's own shutdown scripts
// run; a further signal sets it again.
//
// ExitSignalPending is async-signal-safe and may be called on any thread.

namespace ke::system
{
void WatchExitSignals();
bool ExitSignalPending();
void ClearExitSignal();
} // namespace ke::system
