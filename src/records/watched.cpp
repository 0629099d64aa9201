/*
 * Turns watched folders, watched files and folder suggestions into JSON, and reads the first two
 * back. One constexpr field table for each struct drives its write_struct call and, where there is
 * a reader, its read_struct call, so keys and presence rules cannot drift apart between the two
 * directions. The file state is an enum and goes through its array of names instead.
 */
#include "records/watched.hpp"

namespace vensilor::records {

namespace {

// `existing` is left out for none: none and empty differ.
constexpr std::array watched_folder_fields = {
    json_field<&WatchedFolder::path>("path", Presence::Required),
    json_field<&WatchedFolder::since>("since", Presence::Required),
    json_field<&WatchedFolder::existing, Written::WhenPresent>("existing", Presence::OptionalDefaulted),
};
static_assert(all_written(watched_folder_fields));

// Only queue_item may be missing on reading; the other eight keys are required.
constexpr std::array watched_file_fields = {
    json_field<&WatchedFile::id>("id", Presence::Required),
    json_field<&WatchedFile::account>("account", Presence::Required),
    json_field<&WatchedFile::path>("path", Presence::Required),
    json_field<&WatchedFile::file_name>("file_name", Presence::Required),
    json_field<&WatchedFile::file_size>("file_size", Presence::Required),
    json_field<&WatchedFile::modified>("modified", Presence::Required),
    json_field<&WatchedFile::detected_at>("detected_at", Presence::Required),
    json_field<&WatchedFile::state>("state", Presence::Required),
    json_field<&WatchedFile::queue_item>("queue_item", Presence::Optional),
};
static_assert(all_written(watched_file_fields));

constexpr std::array watch_suggestion_fields = {
    json_field<&WatchSuggestion::path>("path", Presence::Required),
    json_field<&WatchSuggestion::label>("label", Presence::Required),
};
static_assert(all_written(watch_suggestion_fields));

} // namespace

void write_record(JsonWriter& writer, WatchedFolder const& value)
{
    write_struct(writer, value, watched_folder_fields);
}

bool read_record(JsonReader& reader, WatchedFolder& out)
{
    return read_struct(reader, out, "WatchedFolder", watched_folder_fields);
}

// state_name uses the enum's value as an index, so the name array must keep the enumerators'
// order: Filed is 2 and gives "filed".
void write_record(JsonWriter& writer, WatchedFileState value) { writer.string(state_name(value)); }

// Looks in the same array that writing uses, so a renamed state no longer matches text written
// under its old name.
bool read_record(JsonReader& reader, WatchedFileState& out) { return read_enum(reader, watched_file_state_names, out); }

void write_record(JsonWriter& writer, WatchedFile const& value) { write_struct(writer, value, watched_file_fields); }

bool read_record(JsonReader& reader, WatchedFile& out)
{
    return read_struct(reader, out, "WatchedFile", watched_file_fields);
}

void write_record(JsonWriter& writer, WatchSuggestion const& value)
{
    write_struct(writer, value, watch_suggestion_fields);
}

} // namespace vensilor::records
