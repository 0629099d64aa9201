#include "records/settings.hpp"

namespace vensilor::records {

void write_record(JsonWriter& writer, Settings const& value)
{
    writer.begin_object();
    writer.field("autostart", value.autostart);
    writer.field("recent_clients", value.recent_clients);
    writer.field("watched_folders", value.watched_folders);
    writer.end_object();
}

bool read_record(JsonReader& reader, Settings& out)
{
    static constexpr std::array fields = {
        json_field<&Settings::autostart>("autostart", Presence::Required),
        json_field<&Settings::recent_clients>("recent_clients", Presence::Required),
        json_field<&Settings::watched_folders>("watched_folders", Presence::Defaulted),
    };
    return read_struct(reader, out, "Settings", fields);
}

} // namespace vensilor::records
