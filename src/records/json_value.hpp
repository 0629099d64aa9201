#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/destination.hpp"
#include "records/json_reader.hpp"
#include "records/result.hpp"

// Generic JSON values: server answers handed to the page, command arguments, request bodies.
// nlohmann's object keeps its members in ascending byte order of their keys, which is the order
// they are written in, and a repeated key keeps its last value.
namespace vensilor::records {

using JsonValue = nlohmann::json;

// A whole text as a generic value, by the same strict syntax as records (one value, JSON
// whitespace only after it, no byte-order mark, nesting at most 128).
Result<JsonValue> parse_json_value(std::string_view text);

// Compact text with object members in ascending byte order of their keys.
Result<std::string> write_json_value(JsonValue const& value);

// Reads one value from the reader's events into a generic value.
bool read_record(JsonReader& reader, JsonValue& out);

// A Destination from a command argument; a failure's text carries no position.
Result<Destination> destination_from_value(JsonValue const& value);

// A JSON array of strings, each accepted by `is_absolute_url` (the URL parser lives above this
// layer); one element that is not fails the whole read.
Result<std::vector<std::string>> parse_string_list(std::string_view text,
                                                   std::function<bool(std::string_view)> const& is_absolute_url);

} // namespace vensilor::records
