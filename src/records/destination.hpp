#pragma once

#include <optional>
#include <string>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace vensilor::records {

// Where a file goes on the service. The record takes any text for `destination`; the commands
// that take one from the page check the kind, the identifiers and their combination.
struct Destination {
    std::string client_uuid{};
    std::string client_name{};
    std::optional<std::string> folder_uuid{}; // none at the Client's top level
    std::string folder_name{};
    std::string destination{}; // "root", "folder" or "uploads"
    // The Job and the request item. Unlike `folder_uuid`, these keys are left out when none.
    std::optional<std::string> task_uuid{};
    std::optional<std::string> task_name{};
    std::optional<std::string> request_item_uuid{};
    std::optional<std::string> request_item_name{};

    bool operator==(Destination const&) const = default;
};

void write_record(JsonWriter& writer, Destination const& value);
bool read_record(JsonReader& reader, Destination& out);

} // namespace vensilor::records
