#include "records/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "records/json_writer.hpp"

namespace vensilor::records {

namespace {

// Beyond the range of a double, as strtod answers: an infinity when the first significant digit's
// power of ten is not negative, else zero; the sign kept.
double out_of_range_number(std::string_view text)
{
    bool const negative = text.starts_with('-');
    std::size_t const e = std::min(text.find_first_of("eE"), text.size());
    std::string_view const mantissa = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    std::size_t const point = std::min(mantissa.find('.'), mantissa.size());
    std::size_t const first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos)
        return negative ? -0.0 : 0.0;
    long long power
        = first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
    if (e < text.size()) {
        std::string_view exponent = text.substr(e + 1);
        bool const below = exponent.starts_with('-');
        if (below || exponent.starts_with('+'))
            exponent.remove_prefix(1);
        // Any exponent past this outweighs every mantissa a text can hold, and the sum below
        // stays far from the limits of its type.
        constexpr long long beyond_any_mantissa = 1'000'000'000'000'000'000;
        long long value = 0;
        auto const [end, error] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
        if (error != std::errc{} || value > beyond_any_mantissa)
            value = beyond_any_mantissa;
        power += below ? -value : value;
    }
    double const magnitude = power >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

// Whatever the process's locale says: GTK takes the numeric locale from the environment at start,
// and strtod would then stop at a "." where that locale writes ",".
double number_value(std::string_view text)
{
    double value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return out_of_range_number(text);
    return value;
}

} // namespace

bool read_record(JsonReader& reader, JsonValue& out)
{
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
        out = number_value(event.text);
        return true;
    case JsonToken::String:
        out = std::move(event.text);
        return true;
    case JsonToken::BeginObject: {
        out = JsonValue::object();
        while (reader.peek().token == JsonToken::Key) {
            std::string key = std::move(reader.take().text);
            JsonValue member;
            if (!read_record(reader, member))
                return false;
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
    for (auto const& url : urls) {
        if (!is_absolute_url(url))
            return AppError::json("invalid value: string, expected an absolute URL", 1, 1);
    }
    return urls;
}

} // namespace vensilor::records
