#include "records/queue_item.hpp"

namespace vensilor::records {

void write_record(JsonWriter& writer, QueueItemState value) { writer.string(state_name(value)); }

bool read_record(JsonReader& reader, QueueItemState& out)
{
    return read_enum(reader, queue_item_state_names, out);
}

void write_record(JsonWriter& writer, UploadPart const& value)
{
    writer.begin_object();
    writer.field("PartNumber", value.part_number);
    writer.field("ETag", value.etag);
    writer.end_object();
}

bool read_record(JsonReader& reader, UploadPart& out)
{
    static constexpr std::array fields = {
        json_field<&UploadPart::part_number>("PartNumber", Presence::Required),
        json_field<&UploadPart::etag>("ETag", Presence::Required),
    };
    return read_struct(reader, out, "UploadPart", fields);
}

void write_record(JsonWriter& writer, VersionTarget const& value)
{
    writer.begin_object();
    writer.field("file_uuid", value.file_uuid);
    writer.field("client_uuid", value.client_uuid);
    writer.field("base_version", value.base_version);
    writer.field("edit_id", value.edit_id);
    writer.end_object();
}

bool read_record(JsonReader& reader, VersionTarget& out)
{
    static constexpr std::array fields = {
        json_field<&VersionTarget::file_uuid>("file_uuid", Presence::Required),
        json_field<&VersionTarget::client_uuid>("client_uuid", Presence::Required),
        json_field<&VersionTarget::base_version>("base_version", Presence::Required),
        json_field<&VersionTarget::edit_id>("edit_id", Presence::Required),
    };
    return read_struct(reader, out, "VersionTarget", fields);
}

void write_record(JsonWriter& writer, QueueItem const& value)
{
    writer.begin_object();
    writer.field("id", value.id);
    writer.field("operation_uuid", value.operation_uuid);
    writer.field("account", value.account);
    writer.field("source", value.source);
    writer.field("spool", value.spool);
    writer.field("file_name", value.file_name);
    writer.field("file_size", value.file_size);
    writer.field("content_type", value.content_type);
    writer.field("checksum", value.checksum);
    writer.field("part_checksums", value.part_checksums);
    writer.field("destination", value.destination);
    writer.field("state", value.state);
    writer.field("session", value.session);
    writer.field("parts", value.parts);
    writer.field("web_url", value.web_url);
    writer.field("error", value.error);
    writer.field("attempts", value.attempts);
    writer.field("retry_at", value.retry_at);
    writer.field("version_of", value.version_of);
    writer.end_object();
}

bool read_record(JsonReader& reader, QueueItem& out)
{
    static constexpr std::array fields = {
        json_field<&QueueItem::id>("id", Presence::Required),
        json_field<&QueueItem::operation_uuid>("operation_uuid", Presence::Optional),
        json_field<&QueueItem::account>("account", Presence::Required),
        json_field<&QueueItem::source>("source", Presence::Required),
        json_field<&QueueItem::spool>("spool", Presence::Required),
        json_field<&QueueItem::file_name>("file_name", Presence::Required),
        json_field<&QueueItem::file_size>("file_size", Presence::Required),
        json_field<&QueueItem::content_type>("content_type", Presence::Required),
        json_field<&QueueItem::checksum>("checksum", Presence::Required),
        json_field<&QueueItem::part_checksums>("part_checksums", Presence::Required),
        json_field<&QueueItem::destination>("destination", Presence::Optional),
        json_field<&QueueItem::state>("state", Presence::Required),
        json_field<&QueueItem::session>("session", Presence::Optional),
        json_field<&QueueItem::parts>("parts", Presence::Required),
        json_field<&QueueItem::web_url>("web_url", Presence::Optional),
        json_field<&QueueItem::error>("error", Presence::Optional),
        json_field<&QueueItem::attempts>("attempts", Presence::Defaulted),
        json_field<&QueueItem::retry_at>("retry_at", Presence::Defaulted),
        json_field<&QueueItem::version_of>("version_of", Presence::OptionalDefaulted),
    };
    return read_struct(reader, out, "QueueItem", fields);
}

} // namespace vensilor::records
