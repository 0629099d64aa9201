/*
 * Checks how the service's answers are read: the upload session in its envelope, the file opened
 * for editing, and the sign-in exchange. Most texts are a minimal session with extra members
 * spliced in, and each is read either for its values or for the exact message of its refusal. A
 * large part concerns numbers too big for a double, which are passed over in unknown members but
 * refused, with their position, where the value is kept. Messages are compared without the
 * position through read_error and with it through full_error.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/json_value.hpp"
#include "records/server_answers.hpp"

namespace vensilor::records {
namespace {

using testing::read_error;

// The members go straight after the status, so they must be empty or start with a comma. Passing
// ,"file":null gives {"data":{"uuid":"s1","status":"pending","file":null}}.
std::string envelope(std::string_view session_members)
{
    return R"({"data":{"uuid":"s1","status":"pending")" + std::string(session_members) + "}}";
}

TEST(Envelope, SessionDefaultsAndTransport)
{
    auto const minimal = parse_envelope(envelope(""));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->data.transport, Transport{});
    EXPECT_FALSE(minimal->data.file);
    EXPECT_FALSE(minimal->data.request_item);

    // A missing transport, an empty one and one whose url is null all read as the same default
    // value. A transport that is itself null is refused, as the next test shows.
    EXPECT_EQ(parse_envelope(envelope(R"(,"transport":{})"))->data.transport, Transport{});
    EXPECT_EQ(parse_envelope(envelope(R"(,"transport":{"url":null})"))->data.transport, Transport{});
    auto const parts = parse_envelope(envelope(R"(,"transport":{"parts":{"1":"a","2":"b","10":"c","one":"d"}})"));
    ASSERT_TRUE(parts);
    std::vector<std::string> keys;
    for (auto const& [key, url] : parts->data.transport.parts)
        keys.push_back(key);
    // The map sorts its keys as text, so "10" comes before "2", and a key that is not a number is
    // kept too. Code that needs the parts in numeric order cannot rely on the order of this map.
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "2", "one"}));
    // In a map the later of two equal keys wins, unlike the fields of a record, where a repeat is
    // refused as a duplicate.
    auto const repeated = parse_envelope(envelope(R"(,"transport":{"parts":{"1":"a","1":"b"}})"));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->data.transport.parts, (std::map<std::string, std::string>{{"1", "b"}}));

    auto const done = parse_envelope(
        R"({"data":{"uuid":"s1","status":"Completed","file":{"web_url":"https://w/f","version":4294967295},)"
        R"("request_item":{"attached":false}},"meta":{"page":[1,{"x":null}]}})");
    ASSERT_TRUE(done);
    // The status is kept as the text that came, capital letter included; it is not matched against
    // a list of names.
    EXPECT_EQ(done->data.status, "Completed");
    EXPECT_EQ(done->data.file->version, 4294967295u);
    // Only `attached` was sent, so the name and request stay at their defaults.
    EXPECT_EQ(done->data.request_item, (RequestItemOutcome{.name = {}, .request = {}, .attached = false}));
    EXPECT_FALSE(parse_envelope(envelope(R"(,"file":{"web_url":"w"})"))->data.file->version);
    EXPECT_FALSE(parse_envelope(envelope(R"(,"file":null)"))->data.file);
}

TEST(Envelope, Refusals)
{
    // The texts are built at run time and must be owned; the expected messages are literals, so
    // views of them stay valid.
    struct Case {
        std::string text;
        std::string_view error;
    };
    // Absent and null are not the same here: transport and the file's version may be left out, but
    // a null transport is refused. For the two-element session the message says length 3 and not
    // 2, which fits a transport filled in by default and a file that must be present.
    Case const cases[] = {
        {envelope(R"(,"transport":null)"), "invalid type: null, expected struct Transport"},
        {envelope(R"(,"transport":{"parts":null})"), "invalid type: null, expected a map"},
        {envelope(R"(,"transport":{"parts":{"1":null}})"), "invalid type: null, expected a string"},
        {envelope(R"(,"transport":{"parts":{"1":5}})"), "invalid type: integer `5`, expected a string"},
        {envelope(R"(,"file":{})"), "missing field `web_url`"},
        {envelope(R"(,"file":{"web_url":"w","version":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {envelope(R"(,"file":{"web_url":"w","version":-1})"), "invalid value: integer `-1`, expected u32"},
        {envelope(R"(,"file":{"web_url":"w","version":2.0})"), "invalid type: floating point `2.0`, expected u32"},
        {envelope(R"(,"request_item":{"name":"n"})"), "missing field `attached`"},
        {envelope(R"(,"request_item":{"attached":"true"})"), "invalid type: string, expected a boolean"},
        {envelope(R"(,"request_item":{"attached":1})"), "invalid type: integer `1`, expected a boolean"},
        {R"({"data":{"uuid":"a","status":"b"},"data":{"uuid":"a","status":"b"}})", "duplicate field `data`"},
        {R"({"Data":{"uuid":"a","status":"b"}})", "missing field `data`"},
        {R"({"data":null})", "invalid type: null, expected struct Session"},
        {"null", "invalid type: null, expected struct Envelope"},
        {R"({"data":["s1","pending"]})", "invalid length 3, expected struct Session with 5 elements"},
        // An element past the record's is skipped as it is counted, whatever it holds.
        {R"({"data":["s1","pending",{},null,null,1e400]})",
         "invalid length 6, expected struct Session with 5 elements"},
        {R"([])", "invalid length 0, expected struct Envelope with 1 element"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_error<Envelope>(c.text), c.error) << c.text;
    // Nothing but white space may follow the value. The zero byte is added as a character, so the
    // string goes on after it, and the reader must report the rest instead of stopping there as at
    // the end of a C string.
    EXPECT_FALSE(parse_envelope(""));
    EXPECT_FALSE(parse_envelope(envelope("") + " x"));
    EXPECT_EQ(read_error<Envelope>(envelope("") + '\0' + envelope("")), "trailing characters");
    EXPECT_FALSE(parse_envelope("{\"data\":{\"uuid\":\"\xff\",\"status\":\"pending\"}}"));

    // Four elements are enough because request_item, the fifth, may be missing in the array form.
    // The last case below writes the envelope and the records inside it all as arrays.
    auto const array = parse_envelope(R"({"data":["s1","pending",{},null]})");
    ASSERT_TRUE(array) << array.error().source()->text();
    EXPECT_FALSE(array->data.request_item);
    EXPECT_TRUE(parse_envelope(R"([["s1","pending",["u"],null,[null,null,true]]])"));
}

// Numbers that no double holds, in the forms a service might send them.
std::vector<std::string> numbers_beyond_a_double()
{
    // This is 10^399, while the largest double is about 1.8 * 10^308. With .25e-5 added it is
    // still near 10^394, so a negative exponent does not rescue it, and the last form has an
    // exponent that does not fit a 32-bit integer either.
    std::string const digits = "1" + std::string(399, '0');
    return {"1e400", "-1e+9999", digits, "-" + digits, digits + ".25e-5", "1E99999999999999999999"};
}

// The reader's whole text of a failed read, its position included.
template <typename T>
std::string full_error(std::string_view text)
{
    auto const result = from_json<T>(text);
    return result ? "<read succeeded>" : result.error().source()->text();
}

TEST(Envelope, AnUnknownMemberIsSkippedWhateverNumberItHolds)
{
    // Each number is placed in three answers that spell the same known members in different ways,
    // so one set of checks below serves them all.
    for (auto const& number : numbers_beyond_a_double()) {
        std::string const n = number;
        for (auto const& text : {
                 // The upload session's answer with one member this program does not know.
                 R"({"data":{"uuid":"s1","status":"pending","stats":{"score":)" + n
                     + R"(},"file":{"web_url":"https://w/f","version":4}}})",
                 // Before the known members, in arrays and objects nested in one another, and
                 // beside the known members of the file.
                 R"({"meta":[)" + n + R"(,{"a":[[)" + n + R"(]],"b":{"c":)" + n
                     + R"(}}],"data":{"uuid":"s1","status":"pending","file":{"size":)" + n
                     + R"(,"web_url":"https://w/f","version":4,"ratio":[)" + n + R"(,-0.5]}}})",
                 // The whole value, in the record's array form too.
                 R"({"data":{"uuid":"s1","n":)" + n + R"(,"status":"pending","file":["https://w/f",4]},"n":)" + n + "}",
             }) {
            // Success alone is not enough: the known members after the skipped number must come
            // through unchanged, which shows that the reader stopped skipping at the right place.
            auto const read = parse_envelope(text);
            ASSERT_TRUE(read) << text << ": " << read.error().debug_text();
            EXPECT_EQ(read->data.uuid, "s1");
            EXPECT_EQ(read->data.status, "pending");
            // A failed ASSERT leaves the test here, before the lines below look into a file that
            // is not there.
            ASSERT_TRUE(read->data.file);
            EXPECT_EQ(read->data.file->web_url, "https://w/f");
            EXPECT_EQ(read->data.file->version, 4u);
        }
        // The same for the editing and sign-in answers.
        EXPECT_TRUE(parse_edit_envelope(R"({"data":{"name":"a","x":[)" + n + R"(],"version":1,"download_url":"d"}})"))
            << n;
        // The number stands both beside the account and deep inside it, so skipping is tested at
        // the level of the exchange and of the nested record.
        EXPECT_TRUE(parse_exchange(R"({"token":"t","x":)" + n
                                   + R"(,"account":{"user_uuid":"u","tenant_id":"t","name":"n","workspace_name":"w",)"
                                     R"("y":{"z":)"
                                   + n + "}}}"))
            << n;
    }
}

TEST(Envelope, ASkippedValueMustStillBeWellFormed)
{
    // Malformed numbers, and words no JSON text holds, in a member that would be skipped.
    for (auto const* value : {"1e", "-", "1.", "01", "1e+", "+1", ".5", "-e5", "1.5.5", "0x10", "NaN", "Infinity",
                              "-Infinity", "[1e400,]", "{\"a\":1e400,}", "[1e400"}) {
        // The value is pasted in as it stands. The last one, "[1e400", leaves its bracket open, so
        // the brace that follows it is what breaks the syntax.
        auto const text = envelope(std::string(R"(,"stats":{"score":)") + value + "}");
        auto const error = full_error<Envelope>(text);
        // Just the start of the message and the presence of a position are checked, because the
        // rest differs from one malformed value to the next.
        EXPECT_TRUE(error.starts_with("syntax error while parsing")) << value << ": " << error;
        EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << value << ": " << error;
    }
}

TEST(Envelope, ANumberBeyondADoubleIsRefusedWithItsPlaceWhereItIsKept)
{
    // Here the messages include the position, so changing a text in front of its number also
    // changes the expected column.
    struct Case {
        std::string text;
        std::string_view error;
    };
    // The same 10^399 as above, written out in full, so that a long run of digits is tested as
    // well as a short exponent.
    std::string const digits = "1" + std::string(399, '0');
    // In a known field: whatever type the field has, the number itself is refused.
    Case const kept_fields[] = {
        {envelope(R"(,"file":{"web_url":"w","version":1e400})"), "number too large for a double at line 1 column 73"},
        {envelope(R"(,"file":{"web_url":"w","version":)" + digits + "}"),
         "number too large for a double at line 1 column 73"},
        {envelope(R"(,"file":{"web_url":-1e+9999})"), "number too large for a double at line 1 column 59"},
        {envelope(R"(,"transport":{"parts":{"1":1e400}})"), "number too large for a double at line 1 column 67"},
        {envelope(R"(,"request_item":["n","r",-)" + digits + "]"), "number too large for a double at line 1 column 65"},
        {"{\n\"data\":\n  {\"uuid\":1e400,\"status\":\"pending\"}}",
         "number too large for a double at line 3 column 11"},
        {"[\n[\"s1\",\n\"pending\",\n" + digits + ".5]]", "number too large for a double at line 4 column 1"},
    };
    // Columns count from 1 and point at the number's first character, its minus sign included. In
    // the first case the text before the number is 72 characters long, hence column 73. Line
    // breaks start the count again, as the last two cases show.
    for (auto const& c : kept_fields)
        EXPECT_EQ(full_error<Envelope>(c.text), c.error) << c.text;

    // In a generic value, as the answers that are handed on to the page are read: every member
    // is kept, so none of these numbers may stand anywhere in it.
    Case const kept_values[] = {
        {R"({"data":{"uuid":"s1","stats":{"score":1e400}}})", "number too large for a double at line 1 column 39"},
        {R"({"items":[1,-1e+9999]})", "number too large for a double at line 1 column 13"},
        {"[[[" + digits + "]]]", "number too large for a double at line 1 column 4"},
        {"{\"a\":\n [0,\n  {\"b\":" + digits + ".25e-5}]}", "number too large for a double at line 3 column 8"},
        {"1E99999999999999999999", "number too large for a double at line 1 column 1"},
    };
    // Reading as JsonValue has no unknown members to pass over, so a number that would be skipped
    // in an Envelope is refused here, even deep inside arrays or when it is the whole text.
    for (auto const& c : kept_values)
        EXPECT_EQ(full_error<JsonValue>(c.text), c.error) << c.text;
}

TEST(EditEnvelope, ReadsAndRefuses)
{
    // The array form follows the order of the fields: name, version, download_url.
    auto const edit = parse_edit_envelope(R"({"data":["a.pdf",4,"d"]})");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->data, (EditableFile{.name = "a.pdf", .version = 4, .download_url = "d"}));
    // The version is required here and may not be null, unlike the version in an upload session's
    // file, which may be left out.
    EXPECT_EQ(read_error<EditEnvelope>(R"({"data":{"name":"a","download_url":"d"}})"), "missing field `version`");
    EXPECT_EQ(read_error<EditEnvelope>(R"({"data":{"name":"a","version":null,"download_url":"d"}})"),
              "invalid type: null, expected u32");
    EXPECT_EQ(read_error<EditEnvelope>(R"({"data":null})"), "invalid type: null, expected struct EditableFile");
    EXPECT_EQ(read_error<EditEnvelope>(R"({"data":["a",1]})"),
              "invalid length 2, expected struct EditableFile with 3 elements");
}

TEST(Exchange, ReadsAndRefuses)
{
    auto const exchange = parse_exchange(
        R"({"token":"tok","account":{"user_uuid":"u","tenant_id":"t","name":"n","workspace_name":"w"}})");
    ASSERT_TRUE(exchange);
    // The answer carries no origin, and its absence is not an error: the field stays empty, so a
    // reader of the account cannot expect parse_exchange to have filled it.
    EXPECT_EQ(exchange->account.origin, "");
    EXPECT_EQ(exchange->token, "tok");
    // The token and the account are both required. A missing token is reported by its name in the
    // object form, but only by the count of elements in the array form.
    EXPECT_EQ(read_error<Exchange>(R"({"account":{"user_uuid":"u","tenant_id":"t","name":"n","workspace_name":"w"}})"),
              "missing field `token`");
    EXPECT_EQ(read_error<Exchange>(R"({"token":"tok","account":null})"), "invalid type: null, expected struct Account");
    EXPECT_EQ(read_error<Exchange>(R"(["tok"])"), "invalid length 1, expected struct Exchange with 2 elements");
}

} // namespace
} // namespace vensilor::records
