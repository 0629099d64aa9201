#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/app_error.hpp"
#include "records/json_writer.hpp"
#include "records/result.hpp"
#include "records/uint128.hpp"

// The strict reader of records: a pull reader straight over the text. It reads one token at a
// time when asked (`peek`, `take`) and checks the syntax as it goes (UTF-8, escapes, whitespace,
// exactly one value), so nothing but the token at hand is kept: a skipped value costs no memory.
// The record readers apply the rules of records on top: keys matched exactly, unknown keys
// skipped, a repeated field refused, required / optional / defaulted fields, enumerations as a
// name or a one-key object, unsigned integers that must fit, and the array form.
//
// Because the text is read as far as the record needs, a text is known to be well-formed only
// once `finish` succeeds; a syntax error met on the way is the reader's error and every read
// then fails.
//
// Error texts name types and positions, never a string taken from the input (a token or an
// address could otherwise reach the error log). Input nested deeper than 128 is refused.
//
// A skipped value may hold any well-formed number. One that no double holds is refused only
// where it is kept: when it is taken, or when a read fails on it, whatever the read expected
// ("number too large for a double" at the number's place). An infinity would otherwise be
// written back as null, a value nobody sent.
namespace vensilor::records {

inline constexpr std::size_t max_json_depth = 128;
inline constexpr std::size_t max_struct_fields = 32;

struct JsonError {
    std::string message{};
    std::size_t line = 0; // 1-based; 0 when the error has no position (e.g. read from a generic value)
    std::size_t column = 0;

    AppError to_app_error() const { return AppError::json(message, line, column); }
};

enum class JsonToken : std::uint8_t {
    Null,
    Boolean,
    Unsigned, // a non-negative integer that fits 64 bits
    Negative, // an integer with a minus sign, "-0" included
    Float,    // a fraction, an exponent, or an integer beyond 64 bits; `text` holds its digits
    String,
    Key,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    End,
};

struct JsonEvent {
    JsonToken token = JsonToken::End;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    std::string text{};
    std::size_t offset = 0;       // input bytes read when the token was read
    bool beyond_a_double = false; // a Float no double holds; refused when it is kept
};

class JsonReader {
public:
    // Reads the first token; a syntax error is held by the reader and every read then fails.
    explicit JsonReader(std::string_view text);

    JsonEvent const& peek() const
    {
        if (!m_ready)
            load(TextKept::Keep);
        return m_slots[m_slot];
    }
    // The token at hand; the next one is read when it is asked for.
    JsonEvent& take();

    bool ok() const { return !m_error.has_value(); }
    JsonError const& error() const { return *m_error; }

    // Records the first failure at the position of the next token; always returns false.
    bool fail(std::string message);
    // "invalid type: <what the next token is>, expected <expected>".
    bool invalid_type(std::string_view expected);
    // "invalid value: <what the next token is>, expected <expected>".
    bool invalid_value(std::string_view expected);

    // Skips one whole value of any kind, checking its syntax and keeping none of it: numbers of
    // any size included.
    void skip_value();

    // After the top-level value: nothing but whitespace may be left.
    bool finish();

    // Drops the position from the error (for values read from a generic JSON value).
    void drop_position();

    // What the next token is, as error texts name it; strings are named by type only.
    std::string describe_next() const;

private:
    enum class TextKept : std::uint8_t { Keep, Drop };
    // What the grammar allows next.
    enum class Expect : std::uint8_t {
        RootValue,
        ArrayFirst,  // a value or ']'
        ArrayValue,  // a value after ','
        ArrayNext,   // ',' or ']'
        ObjectFirst, // a key or '}'
        ObjectKey,   // a key after ','
        MemberValue, // a value after ':'
        ObjectNext,  // ',' or '}'
        Done,
    };

    JsonEvent& current() const { return m_slots[m_slot]; }
    void load(TextKept kept) const;
    void read_token(TextKept kept) const;
    void read_value(TextKept kept) const;
    void read_key(TextKept kept) const;
    bool read_string(std::string* out, std::string_view context) const;
    void read_number(TextKept kept) const;
    void open(JsonToken token, bool object) const;
    void close(JsonToken token) const;
    void value_done() const;
    void syntax_error(std::string message, std::size_t at) const;
    void unexpected(std::string_view context, std::string_view expected) const;
    void set_error(std::string message, std::size_t offset) const;
    void refuse_beyond_a_double() const;

    std::string_view m_text;
    // The cursor over the text; reading a token on `peek` changes it.
    mutable std::size_t m_position = 0;
    mutable Expect m_expect = Expect::RootValue;
    mutable std::size_t m_depth = 0;
    mutable std::array<bool, max_json_depth + 1> m_in_object{};
    // The token at hand and the one taken before it, which `take` handed out and which stays
    // valid until the next `take`.
    mutable std::array<JsonEvent, 2> m_slots{};
    mutable std::size_t m_slot = 0;
    mutable bool m_ready = false;
    mutable std::optional<JsonError> m_error;
    bool m_positions = true;
};

// Readers of the value kinds that records are made of. Each consumes one value, or fails.
bool read_record(JsonReader& reader, std::string& out);
bool read_record(JsonReader& reader, bool& out);
bool read_record(JsonReader& reader, std::uint32_t& out);
bool read_record(JsonReader& reader, std::uint64_t& out);
bool read_record(JsonReader& reader, UInt128& out);
bool read_record(JsonReader& reader, std::filesystem::path& out);
bool read_record(JsonReader& reader, std::set<std::string>& out);
bool read_record(JsonReader& reader, std::map<std::string, std::string>& out);

template <typename T>
bool read_record(JsonReader& reader, std::optional<T>& out)
{
    if (reader.peek().token == JsonToken::Null) {
        reader.take();
        out.reset();
        return true;
    }
    T value{};
    if (!read_record(reader, value))
        return false;
    out = std::move(value);
    return true;
}

template <typename T>
bool read_record(JsonReader& reader, std::vector<T>& out)
{
    if (reader.peek().token != JsonToken::BeginArray)
        return reader.invalid_type("a sequence");
    reader.take();
    out.clear();
    while (reader.peek().token != JsonToken::EndArray) {
        T value{};
        if (!read_record(reader, value))
            return false;
        out.push_back(std::move(value));
    }
    reader.take();
    return true;
}

// Enumerations: the variant's name as a string, or an object whose one key is the name and whose
// value is null. `names` are in declaration order; the index read is the variant's value.
bool read_enum_index(JsonReader& reader, std::span<std::string_view const> names, std::size_t& index);

template <typename Enum, std::size_t N>
bool read_enum(JsonReader& reader, std::array<std::string_view, N> const& names, Enum& out)
{
    std::size_t index = 0;
    if (!read_enum_index(reader, names, index))
        return false;
    out = static_cast<Enum>(index);
    return true;
}

// Records: an object with named fields or an array of the fields in declaration order.
enum class Presence : std::uint8_t {
    Required,          // absent: "missing field"; in an array: must be there
    Optional,          // absent or null: none; in an array: must be there (null allowed)
    OptionalDefaulted, // absent or null: none; may be left off the end of an array
    Defaulted,         // absent: the default; null fails; may be left off the end of an array
};

// Whether a key that has no value (an empty optional) is written as null or left out.
enum class Written : std::uint8_t {
    Always,
    WhenPresent,
};

// One key of a record: its name, how it is read, and how it is written. A record names its keys
// once, in one table that both its reader (`read_struct`) and its writer (`write_struct`) use.
template <typename Record>
struct JsonField {
    std::string_view key;
    Presence presence;
    bool (*read)(JsonReader&, Record&);
    // The value alone; none for a record that is only read.
    void (*write)(JsonWriter&, Record const&) = nullptr;
    // For keys left out when none: whether the record has a value.
    bool (*present)(Record const&) = nullptr;
};

namespace detail {
template <typename T>
struct MemberOf;
template <typename R, typename V>
struct MemberOf<V R::*> {
    using Record = R;
    using Value = V;
};

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

struct FieldView {
    std::string_view key;
    Presence presence;
};
} // namespace detail

template <auto Member, Written written = Written::Always>
constexpr JsonField<typename detail::MemberOf<decltype(Member)>::Record> json_field(std::string_view key,
                                                                                    Presence presence)
{
    using Record = typename detail::MemberOf<decltype(Member)>::Record;
    using Value = typename detail::MemberOf<decltype(Member)>::Value;
    static_assert(written == Written::Always || detail::is_optional<Value>, "only an optional key can be left out");
    JsonField<Record> field{key, presence,
                            [](JsonReader& reader, Record& record) { return read_record(reader, record.*Member); }};
    if constexpr (JsonWritable<Value>) {
        if constexpr (written == Written::WhenPresent) {
            field.write = [](JsonWriter& writer, Record const& record) { write_record(writer, *(record.*Member)); };
            field.present = [](Record const& record) { return (record.*Member).has_value(); };
        } else {
            field.write = [](JsonWriter& writer, Record const& record) { write_record(writer, record.*Member); };
        }
    }
    return field;
}

// Whether every key of a table can be written; a written record's table is checked with it.
template <typename Record, std::size_t N>
constexpr bool all_written(std::array<JsonField<Record>, N> const& fields)
{
    for (auto const& field : fields) {
        if (!field.write)
            return false;
    }
    return true;
}

// The record as one object with the table's keys in its order.
template <typename Record, std::size_t N>
void write_struct(JsonWriter& writer, Record const& value, std::array<JsonField<Record>, N> const& fields)
{
    writer.begin_object();
    for (auto const& field : fields) {
        if (field.present && !field.present(value))
            continue;
        writer.key(field.key);
        field.write(writer, value);
    }
    writer.end_object();
}

bool read_struct_fields(JsonReader& reader, std::string_view struct_name, std::span<detail::FieldView const> fields,
                        bool (*read_field)(JsonReader&, void*, std::size_t), void* context);

// `struct_name` is the record's name as error texts give it, e.g. "QueueItem".
template <typename Record, std::size_t N>
bool read_struct(JsonReader& reader, Record& out, std::string_view struct_name,
                 std::array<JsonField<Record>, N> const& fields)
{
    static_assert(N <= max_struct_fields);
    std::array<detail::FieldView, N> views{};
    for (std::size_t i = 0; i < N; ++i)
        views[i] = {fields[i].key, fields[i].presence};
    struct Context {
        Record& record;
        std::array<JsonField<Record>, N> const& fields;
    } context{out, fields};
    return read_struct_fields(
        reader, struct_name, views,
        [](JsonReader& r, void* c, std::size_t i) {
            auto* ctx = static_cast<Context*>(c);
            return ctx->fields[i].read(r, ctx->record);
        },
        &context);
}

// A whole JSON text holding exactly one value of type T, followed by nothing but whitespace.
template <typename T>
Result<T> from_json(std::string_view text)
{
    JsonReader reader(text);
    T value{};
    if (reader.ok() && read_record(reader, value) && reader.finish())
        return value;
    return reader.error().to_app_error();
}

// The same read straight into `out`, which must be as `T{}` leaves it; what it holds after a
// failure is unspecified. For callers that read many records into a container in place.
template <typename T>
Result<void> read_json_into(std::string_view text, T& out)
{
    JsonReader reader(text);
    if (reader.ok() && read_record(reader, out) && reader.finish())
        return ok();
    return reader.error().to_app_error();
}

// The same read, keeping the reader's error as it is (callers that wrap it in another kind).
template <typename T>
bool read_json_text(std::string_view text, T& out, JsonError& error)
{
    JsonReader reader(text);
    T value{};
    if (reader.ok() && read_record(reader, value) && reader.finish()) {
        out = std::move(value);
        return true;
    }
    error = reader.error();
    return false;
}

} // namespace vensilor::records
