#pragma once

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/shell/command_adapter.hpp"
#include "records/result.hpp"
#include "records/snapshot.hpp"

namespace vensilor::commands {

inline constexpr char const sign_in_again[] = "Sign in again";

// The whole native state the page shows, read afresh: four separate store reads, so not one
// consistent cut; the next change event brings the next one. The first failure answers alone.
records::Result<records::Snapshot> read_snapshot(core::App const& app, core::AppState& state);

// `snapshot`: in place; changes nothing and emits nothing.
shell::Command snapshot_command();

} // namespace vensilor::commands
