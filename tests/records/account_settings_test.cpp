/*
 * Pins the JSON text that account, settings, edit session and snapshot records are read from and
 * written to. Accepted texts go through a read and a write, and refused ones are compared with the
 * exact error message. The sample account and edit session texts are already in written form, so
 * the snapshot test can paste them unchanged into its expected output. A change to one record's
 * written form therefore shows up both in that record's own test and in the snapshot test.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/account.hpp"
#include "records/edit_session.hpp"
#include "records/settings.hpp"
#include "records/snapshot.hpp"

namespace vensilor::records {
namespace {

using testing::expect_round_trip;
using testing::read_error;

// Members stand in the order they are written, so one text serves as input and as expected output.
// The array form below uses the same order by position.
constexpr std::string_view account_text
    = R"({"origin":"https://firm.example.com","user_uuid":"u1","tenant_id":"t1","name":"Ann","workspace_name":"Firm"})";

TEST(Account, ReadsWritesAndRefuses)
{
    expect_round_trip<Account>(account_text);
    // An absent origin reads as an empty string, while a null origin is refused further down: the
    // default covers absence, not null.
    auto const no_origin
        = from_json<Account>(R"({"user_uuid":"u1","tenant_id":"t1","name":"Ann","workspace_name":"Firm"})");
    ASSERT_TRUE(no_origin);
    EXPECT_EQ(no_origin->origin, "");
    expect_round_trip<Account>(R"(["https://firm.example.com","u1","t1","Ann","Firm"])", account_text);

    EXPECT_EQ(read_error<Account>(R"({"user_uuid":"u1","tenant_id":"t1","workspace_name":"Firm"})"),
              "missing field `name`");
    EXPECT_EQ(
        read_error<Account>(R"({"origin":null,"user_uuid":"u1","tenant_id":"t1","name":"A","workspace_name":"F"})"),
        "invalid type: null, expected a string");
    // Array elements are matched by position, so the default for origin cannot help here. "u1"
    // would land in origin and "Firm" in name, leaving nothing for workspace_name.
    EXPECT_EQ(read_error<Account>(R"(["u1","t1","Ann","Firm"])"),
              "invalid length 4, expected struct Account with 5 elements");

    // "active_account" is an optional Account: JSON null is none.
    auto const signed_out = from_json<std::optional<Account>>("null");
    // Two layers are checked: the first test asks whether the read succeeded, the second whether
    // the optional inside the result holds an account.
    ASSERT_TRUE(signed_out);
    EXPECT_FALSE(*signed_out);
    EXPECT_EQ(*to_json(std::optional<Account>{}), "null");
}

TEST(Settings, DefaultsAndRefusals)
{
    EXPECT_EQ(*to_json(Settings{}), R"({"autostart":false,"recent_clients":[],"watched_folders":[]})");
    // watched_folders may be left out on reading but is always written, so this text comes back
    // longer than it went in. The two-element array below gains the same member.
    expect_round_trip<Settings>(R"({"autostart":true,"recent_clients":[]})",
                                R"({"autostart":true,"recent_clients":[],"watched_folders":[]})");
    // The first watched folder has no "existing" member and must come back without one, while the
    // second keeps its list.
    expect_round_trip<Settings>(
        R"({"autostart":false,"recent_clients":[{"client_uuid":"c","client_name":"A","folder_uuid":null,)"
        R"("folder_name":"Files","destination":"root"}],"watched_folders":[{"path":"/home/u/Scans","since":1700000000},)"
        R"({"path":"/home/u/In","since":5,"existing":["a.pdf","b.pdf"]}]})");
    expect_round_trip<Settings>(R"([true,[]])", R"({"autostart":true,"recent_clients":[],"watched_folders":[]})");

    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // A list that may be absent may still not be null. In the array form only the tail that has a
    // default can be dropped: [true,[]] is read above, but [true] lacks recent_clients and fails,
    // with the message giving the full count of 3.
    Case const cases[] = {
        {R"({"recent_clients":[]})", "missing field `autostart`"},
        {R"({"autostart":false})", "missing field `recent_clients`"},
        {R"({"autostart":false,"recent_clients":[],"watched_folders":null})",
         "invalid type: null, expected a sequence"},
        {R"({"autostart":"false","recent_clients":[]})", "invalid type: string, expected a boolean"},
        {R"({"autostart":0,"recent_clients":[]})", "invalid type: integer `0`, expected a boolean"},
        {R"({"autostart":false,"recent_clients":[],"watched_folders":[{"path":"/x"}]})", "missing field `since`"},
        {R"([true])", "invalid length 1, expected struct Settings with 3 elements"},
        {R"({"autostart":false,"autostart":true,"recent_clients":[]})", "duplicate field `autostart`"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_error<Settings>(c.text), c.error) << c.text;

    // A path is raw bytes and may not be UTF-8, which JSON text requires. Writing reports an error
    // instead of replacing the byte, since a replaced byte would name a different file.
    Settings bad;
    bad.watched_folders.push_back({.path = "/home/\xff", .since = 1, .existing = {}});
    EXPECT_EQ(to_json(bad).error().source()->text(), "path contains invalid UTF-8 characters");
}

constexpr std::string_view edit_text
    = R"({"id":"e1","account":"acct","file_uuid":"f1","file_name":"Plan.docx","local_path":"/data/editing/e1/Plan.docx",)"
      R"("base_version":3,"synced_checksum":"","state":"opening","pending_item":null,"saved_version":null,"saved_at":null,)"
      R"("closing":false,"copy_to":{"client_uuid":"c","client_name":"A","folder_uuid":"f","folder_name":"Tax",)"
      R"("destination":"folder"}})";

// Returns edit_text with the value of one key replaced. The value starts after the key, its two
// quotes and the colon, hence key.size() + 3, and runs to the next comma or closing brace. For
// "base_version" that span is the single character 3. The key must be present, and its old value
// must contain no comma or brace, so copy_to cannot be swapped this way. The new value may be any
// text, even an object.
std::string edit_with(std::string_view key, std::string_view value)
{
    std::string text(edit_text);
    auto const start = text.find("\"" + std::string(key) + "\":") + key.size() + 3;
    return text.replace(start, text.find_first_of(",}", start) - start, value);
}

TEST(EditSession, ReadsWritesAndRefuses)
{
    expect_round_trip<EditSession>(edit_text);
    std::string absent(edit_text);
    // The three nullable members are adjacent in edit_text, so one erase removes them all. Reading
    // the shorter text must give the same record, and writing puts the nulls back.
    absent.erase(absent.find(R"("pending_item")"),
                 std::string_view(R"("pending_item":null,"saved_version":null,"saved_at":null,)").size());
    expect_round_trip<EditSession>(absent, edit_text);

    // The largest unsigned 64-bit value must survive exactly; passing through a double would round
    // it up to 18446744073709551616.
    auto const saved = from_json<EditSession>(edit_with("saved_at", "18446744073709551615"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->saved_at, 18446744073709551615ull);
    EXPECT_EQ(from_json<EditSession>(edit_with("base_version", "4294967295"))->base_version, 4294967295u);
    // A state is also accepted as an object whose only key is the variant name and whose value is
    // null.
    EXPECT_EQ(from_json<EditSession>(edit_with("state", R"({"editing":null})"))->state, EditSessionState::Editing);

    struct Case {
        std::string text;
        std::string_view error;
    };
    // 4294967296 is one past the largest u32, and 3.0 and 3e0 are refused although they equal
    // whole numbers. The two replace calls count characters by hand: 16 covers the comma before
    // "closing" up to the end of false, and 21 covers "synced_checksum" with its trailing comma.
    // Each cut takes exactly one comma, so the remaining text is valid JSON and the failure comes
    // from the absent field.
    Case const cases[] = {
        {edit_with("base_version", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {edit_with("base_version", "-1"), "invalid value: integer `-1`, expected u32"},
        {edit_with("base_version", "3.0"), "invalid type: floating point `3.0`, expected u32"},
        {edit_with("base_version", "3e0"), "invalid type: floating point `3e0`, expected u32"},
        {edit_with("saved_version", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {edit_with("state", "\"Editing\""),
         "unknown variant, expected one of `opening`, `editing`, `saving`, `conflict`, `failed`"},
        {edit_with("closing", "null"), "invalid type: null, expected a boolean"},
        {std::string(edit_text).replace(std::string(edit_text).find(R"(,"closing":false)"), 16, ""),
         "missing field `closing`"},
        {std::string(edit_text).replace(std::string(edit_text).find(R"("synced_checksum":"",)"), 21, ""),
         "missing field `synced_checksum`"},
        {R"(["e1","acct","f1","n","/p",3,"","opening",null,null,null,false])",
         "invalid length 12, expected struct EditSession with 13 elements"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_error<EditSession>(c.text), c.error) << c.text;

    // The session is valid until its path is changed, so the failed write can only come from the
    // byte 0xfe, which never occurs in UTF-8.
    auto session = *from_json<EditSession>(edit_text);
    session.local_path = "/data/editing/\xfe.docx";
    EXPECT_FALSE(to_json(session));
}

TEST(Snapshot, SignedOutAndSignedIn)
{
    Snapshot snapshot{.version = "0.1.11"};
    EXPECT_EQ(*serialize_snapshot(snapshot),
              R"({"account":null,"settings":{"autostart":false,"recent_clients":[],"watched_folders":[]},)"
              R"("queue":[],"edits":[],"to_file":[],"version":"0.1.11","update":null})");

    snapshot.account = *from_json<Account>(account_text);
    snapshot.edits.push_back(*from_json<EditSession>(edit_text));
    // Only four members are set; the expected text below pins what the others default to, such as
    // zero sizes and times and the state "to_file".
    snapshot.to_file.push_back(WatchedFile{.id = "w1", .account = "acct", .path = "/in/a.pdf", .file_name = "a.pdf"});
    snapshot.update = "0.1.12";
    auto const text = *serialize_snapshot(snapshot);
    EXPECT_EQ(text,
              std::string(R"({"account":)") + std::string(account_text)
                  + R"(,"settings":{"autostart":false,"recent_clients":[],"watched_folders":[]},"queue":[],"edits":[)"
                  + std::string(edit_text)
                  + R"(],"to_file":[{"id":"w1","account":"acct","path":"/in/a.pdf","file_name":"a.pdf",)"
                    R"("file_size":0,"modified":0,"detected_at":0,"state":"to_file","queue_item":null}],)"
                    R"("version":"0.1.11","update":"0.1.12"})");

    // One unwritable path deep inside a list fails the whole snapshot, and its cause reaches the
    // caller unchanged. The same snapshot was written successfully just before, so nothing else
    // can be the reason.
    snapshot.to_file.front().path = "/in/\xff.pdf";
    auto const failed = serialize_snapshot(snapshot);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().source()->text(), "path contains invalid UTF-8 characters");
}

} // namespace
} // namespace vensilor::records
