/*
 * Writes and reads Destination as JSON through one table of keys. In an object client_uuid,
 * client_name, folder_name and destination must be present; folder_uuid and the four task and
 * request item keys may be missing. The text in destination is not checked here.
 */
#include "records/destination.hpp"

namespace vensilor::records {

namespace {

// Unlike `folder_uuid`, the Job and request item keys are left out when none.
constexpr std::array destination_fields = {
    json_field<&Destination::client_uuid>("client_uuid", Presence::Required),
    json_field<&Destination::client_name>("client_name", Presence::Required),
    json_field<&Destination::folder_uuid>("folder_uuid", Presence::Optional),
    json_field<&Destination::folder_name>("folder_name", Presence::Required),
    json_field<&Destination::destination>("destination", Presence::Required),
    json_field<&Destination::task_uuid, Written::WhenPresent>("task_uuid", Presence::OptionalDefaulted),
    json_field<&Destination::task_name, Written::WhenPresent>("task_name", Presence::OptionalDefaulted),
    json_field<&Destination::request_item_uuid, Written::WhenPresent>("request_item_uuid", Presence::OptionalDefaulted),
    json_field<&Destination::request_item_name, Written::WhenPresent>("request_item_name", Presence::OptionalDefaulted),
};
static_assert(all_written(destination_fields));

} // namespace

void write_record(JsonWriter& writer, Destination const& value) { write_struct(writer, value, destination_fields); }

// An array in place of the object is matched by table position; five elements are enough, since
// the last four fields may be left out.
bool read_record(JsonReader& reader, Destination& out)
{
    return read_struct(reader, out, "Destination", destination_fields);
}

} // namespace vensilor::records
