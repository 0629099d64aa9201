#include "records/json_reader.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

namespace vensilor::records {

namespace {

// Hands the parser one byte at a time and counts them, so that events carry a position
// (nlohmann's SAX callbacks get none).
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    CountingIterator() = default;
    CountingIterator(char const* position, std::size_t* consumed, char const* start)
        : m_position(position)
        , m_consumed(consumed)
        , m_start(start)
    {
    }

    reference operator*() const { return *m_position; }
    CountingIterator& operator++()
    {
        ++m_position;
        if (m_consumed)
            *m_consumed = static_cast<std::size_t>(m_position - m_start);
        return *this;
    }
    CountingIterator operator++(int)
    {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(CountingIterator const& other) const { return m_position == other.m_position; }

private:
    char const* m_position = nullptr;
    std::size_t* m_consumed = nullptr;
    char const* m_start = nullptr;
};

using Json = nlohmann::json;

class EventCollector {
public:
    EventCollector(std::vector<JsonEvent>& events, std::size_t const& consumed)
        : m_events(events)
        , m_consumed(consumed)
    {
    }

    bool null() { return scalar(JsonToken::Null); }
    bool boolean(bool value)
    {
        push(JsonToken::Boolean).boolean = value;
        return value_done();
    }
    bool number_integer(Json::number_integer_t value)
    {
        // The lexer reports only numbers with a minus sign as signed.
        push(JsonToken::Negative).signed_value = value;
        return value_done();
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        push(JsonToken::Unsigned).unsigned_value = value;
        return value_done();
    }
    bool number_float(Json::number_float_t, Json::string_t const& text)
    {
        push(JsonToken::Float).text = text;
        return value_done();
    }
    bool string(Json::string_t& value)
    {
        push(JsonToken::String).text = std::move(value);
        return value_done();
    }
    bool binary(Json::binary_t&) { return false; }
    bool key(Json::string_t& value)
    {
        push(JsonToken::Key).text = std::move(value);
        return true;
    }
    bool start_object(std::size_t) { return open(JsonToken::BeginObject); }
    bool end_object() { return close(JsonToken::EndObject); }
    bool start_array(std::size_t) { return open(JsonToken::BeginArray); }
    bool end_array() { return close(JsonToken::EndArray); }

    bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const& error)
    {
        m_error_position = position;
        m_error_message = m_root_done ? std::string("trailing characters") : syntax_message(error.what());
        return false;
    }

    bool depth_exceeded() const { return m_depth_exceeded; }
    std::size_t error_position() const { return m_error_position; }
    std::string const& error_message() const { return m_error_message; }

private:
    // nlohmann's text is "[json.exception...] parse error at line L, column C: <what>", where
    // <what> may end in "; last read: '<input>'". Only the description is kept.
    static std::string syntax_message(std::string_view what)
    {
        auto const head = what.find("]");
        auto const colon = what.find(": ", head == std::string_view::npos ? 0 : head);
        if (colon != std::string_view::npos)
            what.remove_prefix(colon + 2);
        auto const quoted = what.find("; last read: '");
        if (quoted != std::string_view::npos)
            what = what.substr(0, quoted);
        return std::string(what);
    }

    JsonEvent& push(JsonToken token)
    {
        auto& event = m_events.emplace_back();
        event.token = token;
        event.offset = m_consumed;
        return event;
    }
    bool scalar(JsonToken token)
    {
        push(token);
        return value_done();
    }
    bool value_done()
    {
        if (m_depth == 0)
            m_root_done = true;
        return true;
    }
    bool open(JsonToken token)
    {
        if (++m_depth > max_json_depth) {
            m_depth_exceeded = true;
            m_error_position = m_consumed;
            return false;
        }
        push(token);
        return true;
    }
    bool close(JsonToken token)
    {
        push(token);
        --m_depth;
        return value_done();
    }

    std::vector<JsonEvent>& m_events;
    std::size_t const& m_consumed;
    std::size_t m_depth = 0;
    bool m_root_done = false;
    bool m_depth_exceeded = false;
    std::size_t m_error_position = 0;
    std::string m_error_message;
};

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <typename Unsigned>
bool read_unsigned(JsonReader& reader, Unsigned& out, std::string_view type_name)
{
    auto const& event = reader.peek();
    switch (event.token) {
    case JsonToken::Unsigned:
        if (event.unsigned_value > std::numeric_limits<Unsigned>::max())
            return reader.invalid_value(type_name);
        out = static_cast<Unsigned>(event.unsigned_value);
        reader.take();
        return true;
    case JsonToken::Negative:
        return reader.invalid_value(type_name);
    case JsonToken::Float:
        return all_digits(event.text) ? reader.invalid_value(type_name) : reader.invalid_type(type_name);
    default:
        return reader.invalid_type(type_name);
    }
}

} // namespace

JsonReader::JsonReader(std::string_view text)
    : m_text(text)
{
    // nlohmann skips a byte-order mark silently; a stored or received text must not have one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        m_events.push_back({});
        m_error = JsonError{"expected value", 1, 1};
        return;
    }
    std::size_t consumed = 0;
    m_events.reserve(16 + text.size() / 8);
    EventCollector collector(m_events, consumed);
    char const* begin = text.data();
    bool const parsed = Json::sax_parse(CountingIterator(begin, &consumed, begin),
                                        CountingIterator(begin + text.size(), nullptr, begin), &collector,
                                        Json::input_format_t::json, true);
    if (!parsed) {
        m_events.clear();
        m_events.push_back({});
        m_events.back().offset = collector.error_position();
        std::string message = collector.depth_exceeded() ? std::string("recursion limit exceeded")
                                                         : collector.error_message();
        if (message.empty())
            message = "invalid JSON";
        m_error = JsonError{std::move(message), 0, 0};
        auto const offset = std::min(collector.error_position(), text.size());
        auto const before = text.substr(0, offset);
        m_error->line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        auto const line_start = before.rfind('\n');
        m_error->column = std::max<std::size_t>(1, line_start == std::string_view::npos ? offset : offset - line_start - 1);
        return;
    }
    auto& end = m_events.emplace_back();
    end.token = JsonToken::End;
    end.offset = text.size();
}

bool JsonReader::fail(std::string message)
{
    if (m_error)
        return false;
    JsonError error{std::move(message), 0, 0};
    if (m_positions) {
        auto const offset = std::min(peek().offset, m_text.size());
        auto const before = m_text.substr(0, offset);
        error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        auto const line_start = before.rfind('\n');
        error.column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
    }
    m_error = std::move(error);
    return false;
}

void JsonReader::drop_position()
{
    m_positions = false;
    if (m_error) {
        m_error->line = 0;
        m_error->column = 0;
    }
}

std::string JsonReader::describe_next() const
{
    auto const& event = peek();
    switch (event.token) {
    case JsonToken::Null:
        return "null";
    case JsonToken::Boolean:
        return event.boolean ? "boolean `true`" : "boolean `false`";
    case JsonToken::Unsigned:
        return "integer `" + std::to_string(event.unsigned_value) + "`";
    case JsonToken::Negative:
        return event.signed_value == 0 ? std::string("integer `-0`")
                                       : "integer `" + std::to_string(event.signed_value) + "`";
    case JsonToken::Float:
        return (all_digits(event.text) ? "integer `" : "floating point `") + event.text + "`";
    case JsonToken::String:
        return "string";
    case JsonToken::Key:
        return "key";
    case JsonToken::BeginObject:
        return "map";
    case JsonToken::BeginArray:
        return "sequence";
    case JsonToken::EndObject:
    case JsonToken::EndArray:
    case JsonToken::End:
        return "end of value";
    }
    return "value";
}

bool JsonReader::invalid_type(std::string_view expected)
{
    return fail("invalid type: " + describe_next() + ", expected " + std::string(expected));
}

bool JsonReader::invalid_value(std::string_view expected)
{
    return fail("invalid value: " + describe_next() + ", expected " + std::string(expected));
}

void JsonReader::skip_value()
{
    std::size_t depth = 0;
    do {
        switch (take().token) {
        case JsonToken::BeginObject:
        case JsonToken::BeginArray:
            ++depth;
            break;
        case JsonToken::EndObject:
        case JsonToken::EndArray:
            --depth;
            break;
        case JsonToken::End:
            return;
        default:
            break;
        }
    } while (depth > 0);
}

bool JsonReader::finish()
{
    if (!ok())
        return false;
    if (peek().token != JsonToken::End)
        return fail("trailing characters");
    return true;
}

bool read_record(JsonReader& reader, std::string& out)
{
    if (reader.peek().token != JsonToken::String)
        return reader.invalid_type("a string");
    out = std::move(reader.take().text);
    return true;
}

bool read_record(JsonReader& reader, bool& out)
{
    if (reader.peek().token != JsonToken::Boolean)
        return reader.invalid_type("a boolean");
    out = reader.take().boolean;
    return true;
}

bool read_record(JsonReader& reader, std::uint32_t& out) { return read_unsigned(reader, out, "u32"); }

bool read_record(JsonReader& reader, std::uint64_t& out) { return read_unsigned(reader, out, "u64"); }

bool read_record(JsonReader& reader, UInt128& out)
{
    auto const& event = reader.peek();
    switch (event.token) {
    case JsonToken::Unsigned:
        out = event.unsigned_value;
        reader.take();
        return true;
    case JsonToken::Float:
        if (auto const value = parse_uint128(event.text)) {
            out = *value;
            reader.take();
            return true;
        }
        return all_digits(event.text) ? reader.invalid_value("u128") : reader.invalid_type("u128");
    case JsonToken::Negative:
        return reader.invalid_value("u128");
    default:
        return reader.invalid_type("u128");
    }
}

bool read_record(JsonReader& reader, std::filesystem::path& out)
{
    std::string text;
    if (reader.peek().token != JsonToken::String)
        return reader.invalid_type("path string");
    if (!read_record(reader, text))
        return false;
    out = std::filesystem::path(std::move(text));
    return true;
}

bool read_record(JsonReader& reader, std::set<std::string>& out)
{
    if (reader.peek().token != JsonToken::BeginArray)
        return reader.invalid_type("a sequence");
    reader.take();
    out.clear();
    while (reader.peek().token != JsonToken::EndArray) {
        std::string value;
        if (!read_record(reader, value))
            return false;
        out.insert(std::move(value));
    }
    reader.take();
    return true;
}

bool read_record(JsonReader& reader, std::map<std::string, std::string>& out)
{
    if (reader.peek().token != JsonToken::BeginObject)
        return reader.invalid_type("a map");
    reader.take();
    out.clear();
    while (reader.peek().token == JsonToken::Key) {
        std::string key = std::move(reader.take().text);
        std::string value;
        if (!read_record(reader, value))
            return false;
        out.insert_or_assign(std::move(key), std::move(value)); // a repeated key keeps its last value
    }
    reader.take();
    return true;
}

bool read_enum_index(JsonReader& reader, std::span<std::string_view const> names, std::size_t& index)
{
    auto const find = [&](std::string const& name) {
        auto const found = std::find(names.begin(), names.end(), name);
        if (found != names.end()) {
            index = static_cast<std::size_t>(found - names.begin());
            return true;
        }
        std::string message = "unknown variant, expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i != 0)
                message += ", ";
            message += "`" + std::string(names[i]) + "`";
        }
        return reader.fail(std::move(message));
    };

    auto const token = reader.peek().token;
    if (token == JsonToken::String) {
        if (!find(reader.peek().text))
            return false;
        reader.take();
        return true;
    }
    if (token != JsonToken::BeginObject)
        return reader.invalid_type("a variant name or a map with a single key");
    reader.take();
    if (reader.peek().token != JsonToken::Key)
        return reader.fail("invalid length 0, expected a map with a single key");
    if (!find(reader.peek().text))
        return false;
    reader.take();
    if (reader.peek().token != JsonToken::Null)
        return reader.invalid_type("unit variant");
    reader.take();
    if (reader.peek().token != JsonToken::EndObject)
        return reader.fail("invalid length, expected a map with a single key");
    reader.take();
    return true;
}

bool read_struct_fields(JsonReader& reader, std::string_view struct_name, std::span<detail::FieldView const> fields,
                        bool (*read_field)(JsonReader&, void*, std::size_t), void* context)
{
    auto const token = reader.peek().token;
    if (token == JsonToken::BeginObject) {
        reader.take();
        std::vector<bool> seen(fields.size(), false);
        while (reader.peek().token == JsonToken::Key) {
            std::string const& key = reader.peek().text;
            auto const found = std::find_if(fields.begin(), fields.end(),
                                            [&](detail::FieldView const& field) { return field.key == key; });
            if (found == fields.end()) {
                reader.take();
                reader.skip_value();
                continue;
            }
            auto const i = static_cast<std::size_t>(found - fields.begin());
            if (seen[i])
                return reader.fail("duplicate field `" + std::string(found->key) + "`");
            seen[i] = true;
            reader.take();
            if (!read_field(reader, context, i))
                return false;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].presence == Presence::Required)
                return reader.fail("missing field `" + std::string(fields[i].key) + "`");
        }
        reader.take();
        return true;
    }

    auto const expected = [&] {
        return "struct " + std::string(struct_name) + " with " + std::to_string(fields.size())
               + (fields.size() == 1 ? " element" : " elements");
    };
    if (token == JsonToken::BeginArray) {
        reader.take();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (reader.peek().token == JsonToken::EndArray) {
                auto const presence = fields[i].presence;
                if (presence == Presence::Defaulted || presence == Presence::OptionalDefaulted)
                    continue;
                return reader.fail("invalid length " + std::to_string(i) + ", expected " + expected());
            }
            if (!read_field(reader, context, i))
                return false;
        }
        if (reader.peek().token != JsonToken::EndArray) {
            std::size_t count = fields.size();
            while (reader.peek().token != JsonToken::EndArray && reader.peek().token != JsonToken::End) {
                reader.skip_value();
                ++count;
            }
            return reader.fail("invalid length " + std::to_string(count) + ", expected " + expected());
        }
        reader.take();
        return true;
    }
    return reader.invalid_type("struct " + std::string(struct_name));
}

} // namespace vensilor::records
