#pragma once

#include <vector>

#include "records/destination.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "records/watched.hpp"

namespace vensilor::records {

// One account's preferences. A missing settings row means the default: all false and empty.
struct Settings {
    bool autostart = false;
    std::vector<Destination> recent_clients{};    // newest first, one per Client, at most 8
    std::vector<WatchedFolder> watched_folders{}; // in the order they were added

    bool operator==(Settings const&) const = default;
};

void write_record(JsonWriter& writer, Settings const& value);
bool read_record(JsonReader& reader, Settings& out);

} // namespace vensilor::records
