#include "records/account.hpp"

namespace vensilor::records {

void write_record(JsonWriter& writer, Account const& value)
{
    writer.begin_object();
    writer.field("origin", value.origin);
    writer.field("user_uuid", value.user_uuid);
    writer.field("tenant_id", value.tenant_id);
    writer.field("name", value.name);
    writer.field("workspace_name", value.workspace_name);
    writer.end_object();
}

bool read_record(JsonReader& reader, Account& out)
{
    static constexpr std::array fields = {
        json_field<&Account::origin>("origin", Presence::Defaulted),
        json_field<&Account::user_uuid>("user_uuid", Presence::Required),
        json_field<&Account::tenant_id>("tenant_id", Presence::Required),
        json_field<&Account::name>("name", Presence::Required),
        json_field<&Account::workspace_name>("workspace_name", Presence::Required),
    };
    return read_struct(reader, out, "Account", fields);
}

} // namespace vensilor::records
