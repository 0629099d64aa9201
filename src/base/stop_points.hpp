#pragma once

#include <functional>
#include <string_view>

// A development build can end itself with SIGKILL at its Nth durable step (a store commit, a
// rename or removal in the spool, editing or watched folders, the moment before and after a
// request), so that a test stops the program at every step in turn and checks what a restart
// makes of it. Asked for by VENSILOR_STOP_AT_STEP=N (from 1); VENSILOR_STEP_LOG names a file
// that gets a line "n what" for each step. A release build has neither and counts nothing.
namespace vensilor::base {

// The step has just happened (or, for a request, is about to be sent or has just been answered).
// The Nth step never returns; one that comes after it on another thread waits for the end.
void durable_step(std::string_view what);

// For tests of a development build: a function each durable step calls first, on the thread that
// takes it, so that a test can hold one thread at a chosen step while others go on. Empty takes
// it away. It may be replaced while other threads take steps: it returns once every call of the
// one before has returned, so that what that one used may go; never call it from a watcher, or
// while a watcher is held. False where the build has no stop points (the function is then never
// called).
bool watch_durable_steps(std::function<void(std::string_view what)> watcher);

} // namespace vensilor::base
