#pragma once

#include <string>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace vensilor::records {

// A workspace user who signed in. The account key is made from origin, tenant_id and user_uuid.
struct Account {
    std::string origin{}; // https origin without a path; absent in storage reads as empty
    std::string user_uuid{};
    std::string tenant_id{};
    std::string name{};
    std::string workspace_name{};

    bool operator==(Account const&) const = default;
};

void write_record(JsonWriter& writer, Account const& value);
bool read_record(JsonReader& reader, Account& out);

} // namespace vensilor::records
