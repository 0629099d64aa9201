/*
 * Stores EditSession as JSON, with its state as a name and copy_to as a nested Destination record.
 * Both directions use one table; pending_item, saved_version and saved_at may be missing from an
 * object, every other key must be there.
 */
#include "records/edit_session.hpp"

namespace vensilor::records {

namespace {

constexpr std::array edit_session_fields = {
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
static_assert(all_written(edit_session_fields));

} // namespace

// The name comes from edit_session_state_names, indexed by the enumerator's value: Saving is 2 and
// gives "saving". The array must therefore keep the order of the enum, and a new state needs its
// name at the same index, for reading as well.
void write_record(JsonWriter& writer, EditSessionState value) { writer.string(state_name(value)); }

bool read_record(JsonReader& reader, EditSessionState& out) { return read_enum(reader, edit_session_state_names, out); }

void write_record(JsonWriter& writer, EditSession const& value) { write_struct(writer, value, edit_session_fields); }

bool read_record(JsonReader& reader, EditSession& out)
{
    return read_struct(reader, out, "EditSession", edit_session_fields);
}

} // namespace vensilor::records
