#pragma once

#include "records/destination.hpp"
#include "records/result.hpp"

// The one check of a Destination that comes from the page, made before anything is queued or
// opened for it. Its ids end up in request paths, so they must have a UUID's form; the display
// names are not looked at.
namespace vensilor::commands {

inline constexpr char client_or_folder_unavailable[] = "This Client or folder is unavailable";
inline constexpr char choose_the_job[] = "Choose the Job for this item";
inline constexpr char choose_client_and_folder[] = "Choose a Client and folder";

// The ids first (Client, folder, Job, request item), then whether a request item has its Job,
// then whether the kind ("root", "folder" or "uploads", byte for byte) agrees with the folder.
records::Result<void> check_destination(records::Destination const& destination);

} // namespace vensilor::commands
