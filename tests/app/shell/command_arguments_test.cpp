/*
 * Feeds JSON argument texts to the argument readers and compares each outcome with one string, so
 * that accepted values and refusals stand in the same table. A test hands a kind and its cases to
 * check, which calls read_as for each of them. read_as has read_argument fill a value and writes
 * that value back as JSON, or turns the reason into a "refused: " text. The expected strings
 * therefore fix the wording of the refusals as well as the values. No state passes from one case
 * to the next.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/command_arguments.hpp"
#include "records/json_writer.hpp"

namespace {

namespace arg = vensilor::shell::arg;
using vensilor::shell::read_argument;

// The arguments are only a view, so the text must outlive the case; the literals in the tables do.
// The expected text is owned, as one test builds it before its table.
struct Case {
    std::string_view arguments;
    std::string expected; // the value read, as JSON text, or "refused: <reason>"
};

// The kind decides the type through its Value member, which must be default-constructible and have
// a to_json overload. A new kind with both can be tested here without further code.
template <typename Kind>
std::string read_as(Kind const& kind, std::string_view arguments)
{
    typename Kind::Value value{};
    std::string reason;
    if (!read_argument(arguments, kind, value, reason))
        return "refused: " + reason;
    // Writing can fail too. No table expects "unwritable", so such a failure shows up as a plain
    // mismatch instead of a read through an empty result.
    auto written = vensilor::records::to_json(value);
    return written ? *written : "unwritable";
}

// A mismatch doesn't stop the loop, so one run reports all failing rows. The failure is located in
// this helper, not at the row, and the printed arguments are what identify the case.
template <typename Kind>
void check(Kind const& kind, std::vector<Case> const& cases)
{
    for (auto const& c : cases)
        EXPECT_EQ(read_as(kind, c.arguments), c.expected) << "arguments: " << c.arguments;
}

TEST(CommandArguments, TextTakesAnyStringAndRefusesEverythingElse)
{
    check(arg::Text{"id"},
          {
              {R"({"id":"abc"})", R"("abc")"},
              {R"({"id":""})", R"("")"},
              {R"({"other":1,"id":"x","more":{"id":2}})", R"("x")"},
              {R"({"nested":{"id":"inner"},"id":"outer"})", R"("outer")"},
              {R"({"id":"caf\u00e9"})", "\"caf\xC3\xA9\""},
              {R"({})", "refused: missing field `id`"},
              {R"({"ID":"x"})", "refused: missing field `id`"},
              {R"({"id":null})", "refused: invalid type: null, expected a string"},
              {R"({"id":5})", "refused: invalid type: integer `5`, expected a string"},
              {R"({"id":["a"]})", "refused: invalid type: sequence, expected a string"},
              {R"({"id":"a","id":"b"})", "refused: duplicate field `id`"},
          });
}

TEST(CommandArguments, ArgumentsThatAreNoObjectAreRefusedByTheReader)
{
    arg::Text const id{"id"};
    // Finding the field is not enough: in the two trailing cases "id" has a good value, yet what
    // follows the object refuses the whole text. A byte order mark is not skipped, so it fails
    // where the first value should start.
    check(id,
          {
              {R"("id")", "refused: invalid type: string, expected a map"},
              {R"([{"id":"x"}])", "refused: invalid type: sequence, expected a map"},
              {"null", "refused: invalid type: null, expected a map"},
              {R"({"id":"x"} {})", "refused: trailing characters"},
              {R"({"id":"x","other":1}])", "refused: trailing characters"},
              {"\xEF\xBB\xBF{\"id\":\"x\"}", "refused: expected value"},
          });
    // Raw bytes and cut text: the reader's syntax reason, never the text itself.
    for (std::string_view text :
         {std::string_view(""), std::string_view(R"({"id":"x")"), std::string_view("{\"id\":\"\xFF\"}")}) {
        // The exact wording is left open for these three texts; only the prefix is required.
        std::string const refused = read_as(id, text);
        EXPECT_TRUE(refused.starts_with("refused: ")) << refused;
        // The byte FF occurs in no valid UTF-8, and only the third text contains it. Finding it in
        // the reason would mean that raw input had been copied there.
        EXPECT_EQ(refused.find('\xFF'), std::string::npos);
    }
}

TEST(CommandArguments, OptionalTextGivesNoneForAbsentOrNull)
{
    // An absent member still needs the arguments to be one whole object.
    check(arg::OptionalText{"name"},
          {
              {R"({"other":1} x)", "refused: trailing characters"},
              {R"({"other":1)", "refused: syntax error while parsing object - unexpected end of input; expected '}'"},
          });
    // Absent and null both come out as "null", while an empty string stays a string. Being
    // optional doesn't loosen the type: a number or a map is still refused, with the same words as
    // for required text.
    check(arg::OptionalText{"folder"},
          {
              {R"({"folder":"f"})", R"("f")"},
              {R"({"folder":""})", R"("")"},
              {R"({"folder":null})", "null"},
              {R"({})", "null"},
              {R"({"folder":1})", "refused: invalid type: integer `1`, expected a string"},
              {R"({"folder":{}})", "refused: invalid type: map, expected a string"},
          });
}

TEST(CommandArguments, BooleanIsOnlyTheJsonLiterals)
{
    // Nothing is converted: the string "true" and the number 1 are both refused. Null is a wrong
    // type here, not a false.
    check(arg::Boolean{"enabled"},
          {
              {R"({"enabled":true})", "true"},
              {R"({"enabled":false})", "false"},
              {R"({"enabled":"true"})", "refused: invalid type: string, expected a boolean"},
              {R"({"enabled":1})", "refused: invalid type: integer `1`, expected a boolean"},
              {R"({"enabled":null})", "refused: invalid type: null, expected a boolean"},
              {R"({})", "refused: missing field `enabled`"},
          });
}

TEST(CommandArguments, PageNumberIsAnUnsigned32BitIntegerWrittenAsOne)
{
    // The limit is 2^32 - 1: 4294967295 passes and 4294967296 doesn't. 18446744073709551616 is
    // 2^64, too big for a 64-bit integer as well, yet it must still be reported as an integer with
    // all its digits. How a number is written decides, not what it equals: -0 is refused for its
    // sign, and 1.0 and 1e0 count as floating point. Integers out of range give "invalid value",
    // everything else of the wrong sort "invalid type", and numbers are quoted as they were
    // spelled.
    check(arg::PageNumber{"page"},
          {
              {R"({"page":0})", "0"},
              {R"({"page":7})", "7"},
              {R"({"page":4294967295})", "4294967295"},
              {R"({"page":4294967296})", "refused: invalid value: integer `4294967296`, expected u32"},
              {R"({"page":18446744073709551616})",
               "refused: invalid value: integer `18446744073709551616`, expected u32"},
              {R"({"page":-1})", "refused: invalid value: integer `-1`, expected u32"},
              {R"({"page":-0})", "refused: invalid value: integer `-0`, expected u32"},
              {R"({"page":1.5})", "refused: invalid type: floating point `1.5`, expected u32"},
              {R"({"page":1.0})", "refused: invalid type: floating point `1.0`, expected u32"},
              {R"({"page":1e0})", "refused: invalid type: floating point `1e0`, expected u32"},
              {R"({"page":"2"})", "refused: invalid type: string, expected u32"},
              {R"({"page":null})", "refused: invalid type: null, expected u32"},
              {R"({})", "refused: missing field `page`"},
          });
}

TEST(CommandArguments, PathsAreStringsTakenAsTheyAre)
{
    check(arg::Path{"path"},
          {
              {R"({"path":"/home/a/Scans/"})", R"("/home/a/Scans/")"},
              {R"({"path":"relative\\name"})", R"("relative\\name")"},
              {R"({"path":1})", "refused: invalid type: integer `1`, expected path string"},
              {R"({"path":null})", "refused: invalid type: null, expected path string"},
              {R"({})", "refused: missing field `path`"},
          });
    check(arg::OptionalPath{"suggested"},
          {
              {R"({"suggested":"/srv/in"})", R"("/srv/in")"},
              {R"({"suggested":null})", "null"},
              {R"({})", "null"},
              {R"({"suggested":false})", "refused: invalid type: boolean `false`, expected path string"},
          });
}

TEST(CommandArguments, PathListIsAnArrayOfStringsOnly)
{
    // One bad element refuses the whole list, and the reason tells the element's type but not its
    // position. An empty array is a valid list and differs from a missing field.
    check(arg::PathList{"paths"},
          {
              {R"({"paths":[]})", "[]"},
              {R"({"paths":["/a/one.pdf","/b/two.png"]})", R"(["/a/one.pdf","/b/two.png"])"},
              {R"({"paths":"/a/one.pdf"})", "refused: invalid type: string, expected a sequence"},
              {R"({"paths":["/a/one.pdf",2]})", "refused: invalid type: integer `2`, expected path string"},
              {R"({"paths":[null]})", "refused: invalid type: null, expected path string"},
              {R"({"paths":null})", "refused: invalid type: null, expected a sequence"},
              {R"({})", "refused: missing field `paths`"},
          });
}

TEST(CommandArguments, DestinationIsReadByItsRecordReader)
{
    // The result for both the object and the short array below. The object leaves out folder_uuid,
    // which is nevertheless written as null, and its unknown member is dropped.
    std::string const written = R"({"client_uuid":"c1","client_name":"Acme","folder_uuid":null,)"
                                R"("folder_name":"","destination":"root"})";
    // A destination may be an object or an array in field order. Five elements are enough for
    // "root", while the "uploads" row fills all nine; with three, the refusal still names nine as
    // the length. A missing inner field is reported in the same form as a missing argument, so
    // only the field name tells `client_uuid` from `destination`.
    check(arg::Destination{"destination"},
          {
              {R"({"destination":{"client_uuid":"c1","client_name":"Acme","folder_name":"",)"
               R"("destination":"root","unknown":[1,2]}})",
               written},
              {R"({"destination":["c1","Acme",null,"","root"]})", written},
              {R"({"destination":["c1","Acme",null,"","uploads","t1","Tax return","r1","Passport"]})",
               R"({"client_uuid":"c1","client_name":"Acme","folder_uuid":null,"folder_name":"",)"
               R"("destination":"uploads","task_uuid":"t1","task_name":"Tax return","request_item_uuid":"r1",)"
               R"("request_item_name":"Passport"})"},
              {R"({"destination":null})", "refused: invalid type: null, expected struct Destination"},
              {R"({"destination":"root"})", "refused: invalid type: string, expected struct Destination"},
              {R"({"destination":{"client_name":"Acme","folder_name":"","destination":"root"}})",
               "refused: missing field `client_uuid`"},
              {R"({"destination":["c1","Acme",null]})",
               "refused: invalid length 3, expected struct Destination with 9 elements"},
              {R"({})", "refused: missing field `destination`"},
          });
}

} // namespace
