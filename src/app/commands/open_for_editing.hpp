#pragma once

#include <string>

#include "app/core/app.hpp"
#include "app/shell/command_adapter.hpp"
#include "records/destination.hpp"
#include "records/result.hpp"

// `open_for_editing`: a server file opened in its default application from a working copy of its
// own. An existing session with local changes opens as it is, without asking the service; one
// behind the service's version is replaced when its copy is closed; otherwise a new session is
// made, its copy downloaded, marked and activated. A failure while the new copy is made leaves
// nothing of the new session behind. One task per call.
namespace vensilor::commands {

inline constexpr char part_of_signature[]
    = "This document is part of a signature request or approval, so it can't be edited";
inline constexpr char editing_folder_unavailable[] = "The editing folder is unavailable";

records::Result<void> open_for_editing(core::App const& app, std::string const& file,
                                       records::Destination const& destination);

shell::Command open_for_editing_command();

} // namespace vensilor::commands
