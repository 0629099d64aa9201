/*
 * Builds a generic `JsonValue` tree from the reader's tokens and turns such a tree back into text.
 * Reading is recursive: one call consumes one whole value, containers calling it again for what
 * they hold. A `Destination` is read out of a tree by way of text, so it passes through the same
 * `JsonReader` as a record parsed directly.
 */
#include "records/json_value.hpp"

#include <algorithm>
#include <charconv>

#include "records/json_writer.hpp"

namespace vensilor::records {

namespace {

// Whatever the process's locale says: GTK takes the numeric locale from the environment at start,
// and strtod would then stop at a "." where that locale writes ",". A number too small for a
// double is zero, its sign kept; the reader refuses one too large.
double number_value(std::string_view text)
{
    double value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `from_chars` leaves `value` unset here, so the sign comes from the text: "-1e-400" gives
    // -0.0.
    if (error == std::errc::result_out_of_range)
        return text.starts_with('-') ? -0.0 : 0.0;
    return value;
}

} // namespace

bool read_record(JsonReader& reader, JsonValue& out)
{
    // This refers to a slot inside the reader that later takes reuse, so it is not used once a
    // container starts reading its contents.
    auto& event = reader.take();
    switch (event.token) {
    case JsonToken::Null:
        out = nullptr;
        return true;
    case JsonToken::Boolean:
        out = event.boolean;
        return true;
    case JsonToken::Unsigned:
        out = event.unsigned_value;
        return true;
    case JsonToken::Negative:
        out = event.signed_value;
        return true;
    case JsonToken::Float:
        // An integer beyond 64 bits lands here too and is rounded: 18446744073709551617 is kept as
        // 18446744073709551616.0.
        out = number_value(event.text);
        return true;
    case JsonToken::String:
        out = std::move(event.text);
        return true;
    case JsonToken::BeginObject: {
        out = JsonValue::object();
        while (reader.peek().token == JsonToken::Key) {
            // Moved out now, because reading the member takes further tokens.
            std::string key = std::move(reader.take().text);
            JsonValue member;
            if (!read_record(reader, member))
                return false;
            // A repeated key replaces the earlier value, unlike a record's field: {"a":1,"a":2}
            // leaves 2.
            out[std::move(key)] = std::move(member);
        }
        reader.take();
        return true;
    }
    case JsonToken::BeginArray: {
        out = JsonValue::array();
        while (reader.peek().token != JsonToken::EndArray) {
            JsonValue element;
            if (!read_record(reader, element))
                return false;
            out.push_back(std::move(element));
        }
        reader.take();
        return true;
    }
    case JsonToken::Key:
    case JsonToken::EndObject:
    case JsonToken::EndArray:
    case JsonToken::End:
        break;
    }
    // `fail` keeps the first failure, so a syntax error met earlier is still the one reported.
    return reader.fail("expected value");
}

Result<JsonValue> parse_json_value(std::string_view text) { return from_json<JsonValue>(text); }

Result<std::string> write_json_value(JsonValue const& value)
{
    try {
        return value.dump(-1, ' ', false, JsonValue::error_handler_t::strict);
    } catch (nlohmann::json::exception const&) {
        // Only a string that is not valid UTF-8 gets here; its bytes stay out of the message.
        return AppError::json_write("string contains invalid UTF-8 characters");
    }
}

Result<Destination> destination_from_value(JsonValue const& value)
{
    auto text = write_json_value(value);
    if (!text)
        return std::move(text).error();
    JsonReader reader(*text);
    // Positions would refer to the text written just above, which the caller never saw.
    reader.drop_position();
    Destination destination;
    if (reader.ok() && read_record(reader, destination) && reader.finish())
        return destination;
    reader.drop_position();
    return reader.error().to_app_error();
}

Result<std::vector<std::string>> parse_string_list(std::string_view text,
                                                   std::function<bool(std::string_view)> const& is_absolute_url)
{
    JsonReader reader(text);
    std::vector<std::string> urls;
    if (!reader.ok() || !read_record(reader, urls) || !reader.finish())
        return reader.error().to_app_error();
    // Runs after `finish`, so a syntax or type error anywhere in the list is reported before a bad
    // URL. An empty list passes.
    for (auto const& url : urls) {
        if (!is_absolute_url(url))
            return AppError::json("invalid value: string, expected an absolute URL", 1, 1);
    }
    return urls;
}

} // namespace vensilor::records
