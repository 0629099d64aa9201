#include "records/destination.hpp"

namespace vensilor::records {

void write_record(JsonWriter& writer, Destination const& value)
{
    writer.begin_object();
    writer.field("client_uuid", value.client_uuid);
    writer.field("client_name", value.client_name);
    writer.field("folder_uuid", value.folder_uuid);
    writer.field("folder_name", value.folder_name);
    writer.field("destination", value.destination);
    if (value.task_uuid)
        writer.field("task_uuid", *value.task_uuid);
    if (value.task_name)
        writer.field("task_name", *value.task_name);
    if (value.request_item_uuid)
        writer.field("request_item_uuid", *value.request_item_uuid);
    if (value.request_item_name)
        writer.field("request_item_name", *value.request_item_name);
    writer.end_object();
}

bool read_record(JsonReader& reader, Destination& out)
{
    static constexpr std::array fields = {
        json_field<&Destination::client_uuid>("client_uuid", Presence::Required),
        json_field<&Destination::client_name>("client_name", Presence::Required),
        json_field<&Destination::folder_uuid>("folder_uuid", Presence::Optional),
        json_field<&Destination::folder_name>("folder_name", Presence::Required),
        json_field<&Destination::destination>("destination", Presence::Required),
        json_field<&Destination::task_uuid>("task_uuid", Presence::OptionalDefaulted),
        json_field<&Destination::task_name>("task_name", Presence::OptionalDefaulted),
        json_field<&Destination::request_item_uuid>("request_item_uuid", Presence::OptionalDefaulted),
        json_field<&Destination::request_item_name>("request_item_name", Presence::OptionalDefaulted),
    };
    return read_struct(reader, out, "Destination", fields);
}

} // namespace vensilor::records
