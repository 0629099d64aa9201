/*
 * Pins how a destination is written, which texts it can be read from and which are refused. One
 * text in written form is the target that several looser inputs must come back as. The last test
 * takes the second route in, through an already parsed generic value, where duplicate keys and
 * error positions behave differently from a direct read of the text.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/destination.hpp"
#include "records/json_value.hpp"

namespace vensilor::records {
namespace {

using testing::expect_round_trip;
using testing::read_error;

// The shortest written form: folder_uuid appears even when it has no value, as null, while the
// four task and request item members are left out entirely.
constexpr std::string_view top_level
    = R"({"client_uuid":"c1","client_name":"Acme","folder_uuid":null,"folder_name":"Files","destination":"root"})";

TEST(Destination, WrittenForms)
{
    Destination destination{.client_uuid = "c1", .client_name = "Acme", .folder_name = "Files", .destination = "root"};
    EXPECT_EQ(*to_json(destination), top_level);

    destination.folder_uuid = "f1";
    destination.folder_name = "Tax";
    destination.destination = "folder";
    destination.task_uuid = "t1";
    destination.task_name = "Return 2024";
    destination.request_item_uuid = "r1";
    destination.request_item_name = "Bank statements";
    EXPECT_EQ(*to_json(destination),
              R"({"client_uuid":"c1","client_name":"Acme","folder_uuid":"f1","folder_name":"Tax",)"
              R"("destination":"folder","task_uuid":"t1","task_name":"Return 2024","request_item_uuid":"r1",)"
              R"("request_item_name":"Bank statements"})");

    // The four optional members are dropped one by one, not in pairs: a uuid can be written
    // without its name, and a name without its uuid.
    destination.task_name.reset();
    destination.request_item_uuid.reset();
    EXPECT_EQ(*to_json(destination),
              R"({"client_uuid":"c1","client_name":"Acme","folder_uuid":"f1","folder_name":"Tax",)"
              R"("destination":"folder","task_uuid":"t1","request_item_name":"Bank statements"})");
}

// Keys may come in any order and an unknown key is skipped with its nested value, but what is
// written back has the fixed order and nothing unknown.
TEST(Destination, ReadsAndWritesBackStably)
{
    expect_round_trip<Destination>(top_level);
    // Absent or null Job fields read as none and are left out again; absent folder_uuid comes back null.
    expect_round_trip<Destination>(
        R"({"client_uuid":"c1","client_name":"Acme","folder_name":"Files","destination":"root","task_uuid":null,)"
        R"("task_name":null,"request_item_uuid":null,"request_item_name":null})",
        top_level);
    expect_round_trip<Destination>(
        R"({"destination":"root","folder_name":"Files","client_name":"Acme","client_uuid":"c1","extra":{"a":[1,2]}})",
        top_level);
    // The array form, with the last four left off.
    expect_round_trip<Destination>(R"(["c1","Acme",null,"Files","root"])", top_level);
    // Escapes in keys are decoded before matching; text escapes come back in the one written form.
    expect_round_trip<Destination>(
        R"({"client_\u0075uid":"c1","client_name":"A\u0063me \"x\"\/\u00e9\u001f","folder_name":"Files","destination":"root"})",
        "{\"client_uuid\":\"c1\",\"client_name\":\"Acme \\\"x\\\"/\xC3\xA9\\u001f\",\"folder_uuid\":null,"
        "\"folder_name\":\"Files\",\"destination\":\"root\"}");
}

TEST(Destination, Refusals)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // The first five array positions must be present, because the fifth, destination, is required:
    // four elements fail, while the five-element array in the test above is read. More than nine
    // also fail, even when the extra one is null. A null client_uuid is refused, unlike a null
    // folder_uuid.
    Case const cases[] = {
        {R"({"client_uuid":"c1","client_name":"Acme","destination":"root"})", "missing field `folder_name`"},
        {R"({"client_uuid":"c1","client_uuid":"c2","client_name":"Acme","folder_name":"F","destination":"root"})",
         "duplicate field `client_uuid`"},
        {R"({"client_uuid":null,"client_name":"Acme","folder_name":"F","destination":"root"})",
         "invalid type: null, expected a string"},
        {R"({"client_uuid":7,"client_name":"Acme","folder_name":"F","destination":"root"})",
         "invalid type: integer `7`, expected a string"},
        {R"(["c1","Acme",null,"Files"])", "invalid length 4, expected struct Destination with 9 elements"},
        {R"(["c1","Acme"])", "invalid length 2, expected struct Destination with 9 elements"},
        {R"(["c1","Acme",null,"Files","root",null,null,null,null,null])",
         "invalid length 10, expected struct Destination with 9 elements"},
        {R"("c1")", "invalid type: string, expected struct Destination"},
        {"null", "invalid type: null, expected struct Destination"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_error<Destination>(c.text), c.error) << c.text;
}

TEST(Destination, FromCommandArgument)
{
    // The generic value has already kept the last of a repeated key.
    auto const value = parse_json_value(
        R"({"client_uuid":"old","client_uuid":"c1","client_name":"Acme","folder_name":"Files","destination":"root"})");
    // The same duplicate is an error when the text is read directly, as the refusals above show.
    // Here the record reader sees only one client_uuid, the later "c1".
    ASSERT_TRUE(value);
    auto const destination = destination_from_value(*value);
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->client_uuid, "c1");

    // Seven elements reach as far as task_name, so "Job" lands there and the two request item
    // members stay empty.
    auto const array = destination_from_value(JsonValue::parse(R"(["c1","Acme",null,"Files","root","t1","Job"])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->task_name, "Job");

    // Three required members are missing, and the error names the first of them in member order.
    // The generic value no longer has a text, so there is no line or column to add.
    auto const missing = destination_from_value(JsonValue::parse(R"({"client_uuid":"c1"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Json);
    EXPECT_EQ(missing.error().source()->text(), "missing field `client_name`"); // no position
}

} // namespace
} // namespace vensilor::records
