/*
 * Checks a Destination in three steps, from the form of its ids to how its fields fit together,
 * and returns the message of the first step that fails.
 */
#include "app/commands/destination_check.hpp"

#include <optional>
#include <string>

#include "app/network/endpoints.hpp"

namespace vensilor::commands {
namespace {

bool absent_or_uuid(std::optional<std::string> const& id) { return !id || network::is_uuid_text(*id); }

// The kind "folder" without a folder id fails, and so does "root" with one; an unlisted kind such
// as "Root" falls through to false.
bool kind_agrees(records::Destination const& destination)
{
    bool const has_folder = destination.folder_uuid.has_value();
    if (destination.destination == "folder")
        return has_folder;
    if (destination.destination == "root" || destination.destination == "uploads")
        return !has_folder;
    return false;
}

} // namespace

records::Result<void> check_destination(records::Destination const& destination)
{
    if (!network::is_uuid_text(destination.client_uuid) || !absent_or_uuid(destination.folder_uuid)
        || !absent_or_uuid(destination.task_uuid) || !absent_or_uuid(destination.request_item_uuid))
        return records::AppError::invalid(client_or_folder_unavailable);
    // A Job without a request item passes; only the reverse is refused.
    if (destination.request_item_uuid && !destination.task_uuid)
        return records::AppError::invalid(choose_the_job);
    if (!kind_agrees(destination))
        return records::AppError::invalid(choose_client_and_folder);
    return records::ok();
}

} // namespace vensilor::commands
