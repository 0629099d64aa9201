#pragma once

#include <set>
#include <string>
#include <string_view>

#include "store/live_queue.hpp"
#include "store/store.hpp"

// What a stop of the program can leave of the editing sessions, made whole at the next start.
// Every failure is dropped: the session stays as it was.
namespace vensilor::editing {

// A folder renamed for removal goes back to its session, or goes when no session names it; a
// session still opening is removed with its partial download. A command of this run does the
// same steps (an open downloading, a discard removing), so this runs only at start, before any
// command can.
void settle_interrupted_editing(store::Store const& store, std::string_view account);

// The same for the folders of accounts outside `accounts`, which must name every account the store
// holds a row of: no session names a folder there, so each one set aside for removal goes.
void settle_editing_of_no_account(store::Store const& store, std::set<std::string> const& accounts);

// A session still saving an item that was cancelled is released, and a save queued while its
// session was not yet marked as saving is taken up by the session. Each change is made under the
// session's own record lock against its stored state, so it may run beside commands.
void finish_interrupted_edits(store::Store const& store, std::string_view account, store::LiveQueue const& queue);

} // namespace vensilor::editing
