#pragma once

#include <string>

#include "app/commands/queue_answer.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/shell/command_adapter.hpp"
#include "records/result.hpp"

namespace vensilor::commands {

inline constexpr char const sign_in_again[] = "Sign in again";

// The JSON form of the whole native state the page shows, read from the store at every call:
// separate store reads, so not one consistent cut; the next change event brings the next one.
// The first failure answers alone, and a store failure before one of the writer (a path that is
// not UTF-8). The queue holds every upload ever made, and the page asks again after every
// change: its items come from `queue`, which reads again only the rows written since.
records::Result<shell::ShapedJson> write_snapshot(core::App const& app, core::AppState& state, WrittenQueue& queue);

// `snapshot`: in place; changes nothing and emits nothing.
shell::Command snapshot_command();

} // namespace vensilor::commands
