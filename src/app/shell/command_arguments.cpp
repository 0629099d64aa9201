/*
 * Finds one argument in the arguments object and makes sure the object around it is sound. The
 * order is fixed, as one reader moves forward through the text: `find_member` stops at the value,
 * the caller reads that value, then `member_not_repeated` goes through what is left.
 */
#include "app/shell/command_arguments.hpp"

namespace vensilor::shell {

using records::JsonReader;
using records::JsonToken;

namespace {

// The reader reads only as far as it is asked: the object's end and what follows it are read
// here, so that text after the arguments is refused like any other fault.
bool end_of_arguments(JsonReader& reader, std::string& reason)
{
    if (reader.ok() && reader.peek().token == JsonToken::EndObject) {
        reader.take();
        reader.finish();
    } else if (reader.ok()) {
        // Set only on a reader that has no fault yet, so that an earlier fault keeps its own
        // message.
        reader.invalid_type("the end of a map");
    }
    if (reader.ok())
        return true;
    reason = reader.error().message;
    return false;
}

} // namespace

MemberSearch find_member(JsonReader& reader, std::string_view key, std::string& reason)
{
    if (reader.ok() && reader.peek().token != JsonToken::BeginObject)
        reader.invalid_type("a map");
    if (!reader.ok()) {
        reason = reader.error().message;
        return MemberSearch::Refused;
    }
    reader.take();
    while (reader.peek().token == JsonToken::Key) {
        bool const wanted = reader.peek().text == key;
        reader.take();
        if (wanted)
            return MemberSearch::Found;
        reader.skip_value();
    }
    // Absent is reported only after the object has been read to its end: `{"a":1} x` searched for
    // `b` is Refused, not Absent.
    return end_of_arguments(reader, reason) ? MemberSearch::Absent : MemberSearch::Refused;
}

bool member_not_repeated(JsonReader& reader, std::string_view key, std::string& reason)
{
    // With the key `path` and `{"path":"a","n":1,"path":"b"}`, the reader starts after "a", skips
    // `n` with its value and refuses at the second `path`.
    while (reader.peek().token == JsonToken::Key) {
        if (reader.peek().text == key) {
            reason = "duplicate field `" + std::string(key) + "`";
            return false;
        }
        reader.take();
        reader.skip_value();
    }
    return end_of_arguments(reader, reason);
}

std::string argument_refusal(std::string_view command, std::string_view key, std::string_view reason)
{
    std::string text = "The command ";
    text += command;
    text += " refused its argument ";
    text += key;
    text += ": ";
    text += reason;
    return text;
}

} // namespace vensilor::shell
