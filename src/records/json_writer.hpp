#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "records/result.hpp"
#include "records/uint128.hpp"

// The writer of records: compact JSON straight into one growable buffer, keys in the order the
// record writes them. Strings are escaped one way only (\" \\ \b \f \n \r \t, other control
// characters as \u00xx in lower case, everything else as it is), so rewrites are byte-stable.
namespace vensilor::records {

inline constexpr std::string_view invalid_path_message = "path contains invalid UTF-8 characters";

using base::is_valid_utf8;
using base::utf8_sequence_length;

// The text with U+FFFD in place of each byte that does not begin a valid UTF-8 sequence.
std::string to_valid_utf8(std::string_view text);

class JsonWriter {
public:
    JsonWriter() { m_out.reserve(128); }

    // Room for `bytes` of text before the buffer grows: a large answer is then written once,
    // never moved while it grows. Pages of the room that stay unwritten are never touched.
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    // Text that is not valid UTF-8 is written with U+FFFD in place of each bad sequence.
    void string(std::string_view text);
    void unsigned_number(std::uint64_t value);
    void unsigned_number(UInt128 value);
    void boolean(bool value);
    void null();
    // Appends JSON text that is already compact and valid.
    void raw(std::string_view json);

    // The path's text; a path that is not valid UTF-8 fails the whole write.
    void path(std::filesystem::path const& value);

    void fail(std::string_view message);
    bool failed() const { return m_error.has_value(); }

    // The text, or the first failure: nothing partial.
    Result<std::string> finish() &&;

    template <typename T>
    void field(std::string_view name, T const& value);

private:
    void before_value();

    std::string m_out;
    bool m_need_comma = false;
    std::optional<std::string> m_error;
};

void write_record(JsonWriter& writer, std::string const& value);
void write_record(JsonWriter& writer, bool value);
void write_record(JsonWriter& writer, std::uint32_t value);
void write_record(JsonWriter& writer, std::uint64_t value);
void write_record(JsonWriter& writer, UInt128 value);
void write_record(JsonWriter& writer, std::filesystem::path const& value);
void write_record(JsonWriter& writer, std::set<std::string> const& value);
void write_record(JsonWriter& writer, std::map<std::string, std::string> const& value);

// Whether a value of type T can be written (a record that is only ever read has no writer).
template <typename T>
concept JsonWritable = requires(JsonWriter& writer, T const& value)
{
    write_record(writer, value);
};

template <typename T>
requires JsonWritable<T>
void write_record(JsonWriter& writer, std::optional<T> const& value)
{
    if (value)
        write_record(writer, *value);
    else
        writer.null();
}

template <typename T>
requires JsonWritable<T>
void write_record(JsonWriter& writer, std::vector<T> const& values)
{
    writer.begin_array();
    for (auto const& value : values)
        write_record(writer, value);
    writer.end_array();
}

template <typename T>
void JsonWriter::field(std::string_view name, T const& value)
{
    key(name);
    write_record(*this, value);
}

// A record's compact JSON text, or the writer's error as Json.
template <typename T>
Result<std::string> to_json(T const& value)
{
    JsonWriter writer;
    write_record(writer, value);
    return std::move(writer).finish();
}

} // namespace vensilor::records
