#pragma once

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

} // namespace vensilor::base
