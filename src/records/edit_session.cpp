#include "records/edit_session.hpp"

namespace vensilor::records {

void write_record(JsonWriter& writer, EditSessionState value) { writer.string(state_name(value)); }

bool read_record(JsonReader& reader, EditSessionState& out)
{
    return read_enum(reader, edit_session_state_names, out);
}

void write_record(JsonWriter& writer, EditSession const& value)
{
    writer.begin_object();
    writer.field("id", value.id);
    writer.field("account", value.account);
    writer.field("file_uuid", value.file_uuid);
    writer.field("file_name", value.file_name);
    writer.field("local_path", value.local_path);
    writer.field("base_version", value.base_version);
    writer.field("synced_checksum", value.synced_checksum);
    writer.field("state", value.state);
    writer.field("pending_item", value.pending_item);
    writer.field("saved_version", value.saved_version);
    writer.field("saved_at", value.saved_at);
    writer.field("closing", value.closing);
    writer.field("copy_to", value.copy_to);
    writer.end_object();
}

bool read_record(JsonReader& reader, EditSession& out)
{
    static constexpr std::array fields = {
        json_field<&EditSession::id>("id", Presence::Required),
        json_field<&EditSession::account>("account", Presence::Required),
        json_field<&EditSession::file_uuid>("file_uuid", Presence::Required),
        json_field<&EditSession::file_name>("file_name", Presence::Required),
        json_field<&EditSession::local_path>("local_path", Presence::Required),
        json_field<&EditSession::base_version>("base_version", Presence::Required),
        json_field<&EditSession::synced_checksum>("synced_checksum", Presence::Required),
        json_field<&EditSession::state>("state", Presence::Required),
        json_field<&EditSession::pending_item>("pending_item", Presence::Optional),
        json_field<&EditSession::saved_version>("saved_version", Presence::Optional),
        json_field<&EditSession::saved_at>("saved_at", Presence::Optional),
        json_field<&EditSession::closing>("closing", Presence::Required),
        json_field<&EditSession::copy_to>("copy_to", Presence::Required),
    };
    return read_struct(reader, out, "EditSession", fields);
}

} // namespace vensilor::records
