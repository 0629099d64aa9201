#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "records/uint128.hpp"

namespace vensilor::records {

// A local folder watched for new PDFs; kept in the account's settings.
struct WatchedFolder {
    std::filesystem::path path{};
    std::uint64_t since = 0; // Unix seconds when it was added
    // Names present when it was added. None and empty differ: the key is left out for none.
    std::optional<std::set<std::string>> existing{};

    bool operator==(WatchedFolder const&) const = default;
};

enum class WatchedFileState : std::uint8_t {
    ToFile,
    Filing,
    Filed,
    Dismissed,
};

inline constexpr std::array<std::string_view, 4> watched_file_state_names = {
    "to_file",
    "filing",
    "filed",
    "dismissed",
};

constexpr std::string_view state_name(WatchedFileState state)
{
    return watched_file_state_names[static_cast<std::size_t>(state)];
}

// A PDF found in a watched folder; one row of the `watched` table.
struct WatchedFile {
    std::string id{};
    std::string account{};
    std::filesystem::path path{};
    std::string file_name{};
    std::uint64_t file_size = 0;
    UInt128 modified = 0;          // last-write time, nanoseconds since 1970; 0 before 1970
    std::uint64_t detected_at = 0; // Unix seconds
    WatchedFileState state = WatchedFileState::ToFile;
    std::optional<std::string> queue_item{};

    bool operator==(WatchedFile const&) const = default;
};

// A folder offered for watching; written only.
struct WatchSuggestion {
    std::filesystem::path path{};
    std::string label{};

    bool operator==(WatchSuggestion const&) const = default;
};

void write_record(JsonWriter& writer, WatchedFolder const& value);
bool read_record(JsonReader& reader, WatchedFolder& out);
void write_record(JsonWriter& writer, WatchedFileState value);
bool read_record(JsonReader& reader, WatchedFileState& out);
void write_record(JsonWriter& writer, WatchedFile const& value);
bool read_record(JsonReader& reader, WatchedFile& out);
void write_record(JsonWriter& writer, WatchSuggestion const& value);

} // namespace vensilor::records
