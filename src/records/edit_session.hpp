#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/destination.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace vensilor::records {

enum class EditSessionState : std::uint8_t {
    Opening,
    Editing,
    Saving,
    Conflict,
    Failed,
};

inline constexpr std::array<std::string_view, 5> edit_session_state_names = {
    "opening", "editing", "saving", "conflict", "failed",
};

constexpr std::string_view state_name(EditSessionState state)
{
    return edit_session_state_names[static_cast<std::size_t>(state)];
}

// A server file open for local editing; one row of the `edits` table.
struct EditSession {
    std::string id{};
    std::string account{};
    std::string file_uuid{};
    std::string file_name{};
    std::filesystem::path local_path{}; // the working copy
    std::uint32_t base_version = 0;
    std::string synced_checksum{}; // empty while opening
    EditSessionState state = EditSessionState::Opening;
    std::optional<std::string> pending_item{}; // the queue item of a save under way or failed
    std::optional<std::uint32_t> saved_version{};
    std::optional<std::uint64_t> saved_at{};
    bool closing = false;
    Destination copy_to{};

    bool operator==(EditSession const&) const = default;
};

void write_record(JsonWriter& writer, EditSessionState value);
bool read_record(JsonReader& reader, EditSessionState& out);
void write_record(JsonWriter& writer, EditSession const& value);
bool read_record(JsonReader& reader, EditSession& out);

} // namespace vensilor::records
