#include "records/watched.hpp"

namespace vensilor::records {

void write_record(JsonWriter& writer, WatchedFolder const& value)
{
    writer.begin_object();
    writer.field("path", value.path);
    writer.field("since", value.since);
    if (value.existing)
        writer.field("existing", *value.existing);
    writer.end_object();
}

bool read_record(JsonReader& reader, WatchedFolder& out)
{
    static constexpr std::array fields = {
        json_field<&WatchedFolder::path>("path", Presence::Required),
        json_field<&WatchedFolder::since>("since", Presence::Required),
        json_field<&WatchedFolder::existing>("existing", Presence::OptionalDefaulted),
    };
    return read_struct(reader, out, "WatchedFolder", fields);
}

void write_record(JsonWriter& writer, WatchedFileState value) { writer.string(state_name(value)); }

bool read_record(JsonReader& reader, WatchedFileState& out)
{
    return read_enum(reader, watched_file_state_names, out);
}

void write_record(JsonWriter& writer, WatchedFile const& value)
{
    writer.begin_object();
    writer.field("id", value.id);
    writer.field("account", value.account);
    writer.field("path", value.path);
    writer.field("file_name", value.file_name);
    writer.field("file_size", value.file_size);
    writer.field("modified", value.modified);
    writer.field("detected_at", value.detected_at);
    writer.field("state", value.state);
    writer.field("queue_item", value.queue_item);
    writer.end_object();
}

bool read_record(JsonReader& reader, WatchedFile& out)
{
    static constexpr std::array fields = {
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
    return read_struct(reader, out, "WatchedFile", fields);
}

void write_record(JsonWriter& writer, WatchSuggestion const& value)
{
    writer.begin_object();
    writer.field("path", value.path);
    writer.field("label", value.label);
    writer.end_object();
}

} // namespace vensilor::records
