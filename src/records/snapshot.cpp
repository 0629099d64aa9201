#include "records/snapshot.hpp"

namespace vensilor::records {

void write_record(JsonWriter& writer, Snapshot const& value)
{
    writer.begin_object();
    writer.field("account", value.account);
    writer.field("settings", value.settings);
    writer.field("queue", value.queue);
    writer.field("edits", value.edits);
    writer.field("to_file", value.to_file);
    writer.field("version", value.version);
    writer.field("update", value.update);
    writer.end_object();
}

Result<std::string> serialize_snapshot(Snapshot const& snapshot) { return to_json(snapshot); }

} // namespace vensilor::records
