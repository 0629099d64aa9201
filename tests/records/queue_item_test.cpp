/*
 * Pins the JSON form of a queue item, both as it is written and as it is read. One sample exists
 * twice, as a record and as the exact text expected for it, and most cases are made by editing
 * that text with small string helpers. The edited text is then read back, either to be written
 * again byte for byte or to be refused with an exact message. The remaining tests cover the array
 * form, paths that cannot be written, and upload parts that pass through a generic value.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/json_value.hpp"
#include "records/queue_item.hpp"

namespace vensilor::records {
namespace {

using testing::expect_round_trip;
using testing::read_error;

// The same value is spelled out inside sample_text, so the two must change together.
std::string const checksum = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

// The fields not named here keep their defaults, and sample_text shows what those are: null for
// the optionals, empty arrays, the state queued and zero counters.
QueueItem sample_item()
{
    return QueueItem{
        .id = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f",
        .account = "acct",
        .source = "/home/u/Tax return.pdf",
        .spool = "/data/spool/acct/6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f.pdf",
        .file_name = "Tax return.pdf",
        .file_size = 12,
        .content_type = "application/pdf",
        .checksum = checksum,
        .destination
        = Destination{.client_uuid = "c1", .client_name = "Acme", .folder_name = "Files", .destination = "root"},
    };
}

// The keys stand in the order in which the writer puts them, and the array form counts the same 19
// fields. The destination shows two kinds of absence: folder_uuid is written as null, while the
// task and request item keys do not appear.
std::string const sample_text
    = R"({"id":"6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f","operation_uuid":null,"account":"acct",)"
      R"("source":"/home/u/Tax return.pdf","spool":"/data/spool/acct/6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f.pdf",)"
      R"("file_name":"Tax return.pdf","file_size":12,"content_type":"application/pdf",)"
      R"("checksum":"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=","part_checksums":[],)"
      R"("destination":{"client_uuid":"c1","client_name":"Acme","folder_uuid":null,"folder_name":"Files",)"
      R"("destination":"root"},"state":"queued","session":null,"parts":[],"web_url":null,"error":null,)"
      R"("attempts":0,"retry_at":0,"version_of":null})";

// Where the value of `key` starts and ends in `text` (the key must be there, at the top level).
std::pair<std::size_t, std::size_t> value_span(std::string const& text, std::string_view key)
{
    // The 3 counts the two quotes and the colon round the key. The first match wins, which for
    // "destination" is the item's own key, since the one nested inside it comes later.
    auto const start = text.find("\"" + std::string(key) + "\":") + key.size() + 3;
    auto end = start;
    int depth = 0;
    // A comma or closing brace ends the value only at depth 0, so an object or array is taken
    // whole. Strings are not recognised: a value with commas or brackets inside its quotes would
    // be cut in the wrong place, and the keys used here have none.
    while (end < text.size() && !(depth == 0 && (text[end] == ',' || text[end] == '}'))) {
        if (text[end] == '{' || text[end] == '[')
            ++depth;
        if (text[end] == '}' || text[end] == ']')
            --depth;
        ++end;
    }
    return {start, end};
}

// The sample with `key`'s value replaced by `value`.
std::string with(std::string_view key, std::string_view value)
{
    // The value goes in as raw JSON, so a string must bring its own quotes: with("state", "null")
    // turns "state":"queued" into "state":null.
    std::string text = sample_text;
    auto const [start, end] = value_span(text, key);
    return text.replace(start, end - start, value);
}

// `text` without `key` and its value.
std::string without(std::string text, std::string_view key)
{
    auto const [start, end] = value_span(text, key);
    auto const key_start = start - key.size() - 3;
    // One comma must go with the key. In {"a":1,"b":2}, removing b takes the comma before it and
    // leaves {"a":1}, while removing a, which has none before it, takes the comma after it and
    // leaves {"b":2}.
    if (text[key_start - 1] == ',')
        return text.erase(key_start - 1, end - key_start + 1);
    return text.erase(key_start, end - key_start + 1);
}

TEST(QueueItem, WrittenForm)
{
    EXPECT_EQ(*to_json(sample_item()), sample_text);

    // The second half fills what the sample leaves empty and uses the largest values of both
    // counters, 2^32 - 1 and 2^64 - 1, which must come out as plain digits with nothing rounded.
    auto item = sample_item();
    item.destination.reset();
    item.version_of = VersionTarget{.file_uuid = "f9", .client_uuid = "c1", .base_version = 4, .edit_id = "e1"};
    item.state = QueueItemState::Cancelling;
    item.parts = {{1, "\"etag-1\""}, {2, "\"etag-2\""}};
    item.part_checksums = {checksum, checksum};
    item.attempts = 4294967295u;
    item.retry_at = 18446744073709551615ull;
    auto const text = *to_json(item);
    EXPECT_NE(text.find(R"("destination":null,"state":"cancelling")"), std::string::npos);
    EXPECT_NE(text.find(R"("parts":[{"PartNumber":1,"ETag":"\"etag-1\""},{"PartNumber":2,"ETag":"\"etag-2\""}])"),
              std::string::npos);
    EXPECT_NE(text.find(R"("attempts":4294967295,"retry_at":18446744073709551615,)"
                        R"("version_of":{"file_uuid":"f9","client_uuid":"c1","base_version":4,"edit_id":"e1"}})"),
              std::string::npos);
    expect_round_trip<QueueItem>(text);
}

TEST(QueueItem, AbsentDefaultsAndUnknownKeys)
{
    // Without operation_uuid, attempts, retry_at and version_of: none, 0, 0, none; written back whole.
    std::string text = sample_text;
    // Each removal works on the result of the one before, so all four keys are gone at the end.
    for (auto key : {"operation_uuid", "attempts", "retry_at", "version_of"})
        text = without(text, key);
    // Makes sure that the keys were really removed; with the text unchanged the round trip below
    // would pass and prove nothing about defaults.
    ASSERT_EQ(text.find("attempts"), std::string::npos);
    expect_round_trip<QueueItem>(text, sample_text);

    // Keys that are not fields are skipped whatever they hold, and gone after the next write.
    std::string extra = sample_text;
    // Position 1 is just inside the opening brace, so the inserted text ends with a comma. The
    // nested "id" must not count as a second id of the item.
    extra.insert(1, R"("cancel_requested":true,"nested":{"a":[{"b":null}],"id":"x"},)");
    expect_round_trip<QueueItem>(extra, sample_text);
}

TEST(QueueItem, Refusals)
{
    // The text is owned because it is put together at run time, while the messages are literals
    // and can be views.
    struct Case {
        std::string text;
        std::string_view error;
    };
    std::string duplicate = sample_text;
    duplicate.insert(1, R"("id":"other",)");
    // Several cases sit right beside an accepted value: 4294967296 is one past the largest u32, -0
    // is refused although it equals zero, 1e3 although it is whole, and "Queued" for its capital
    // letter alone.
    Case const cases[] = {
        {with("attempts", "null"), "invalid type: null, expected u32"},
        {with("attempts", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {with("attempts", "-1"), "invalid value: integer `-1`, expected u32"},
        {with("attempts", "-0"), "invalid value: integer `-0`, expected u32"},
        {with("attempts", "1e3"), "invalid type: floating point `1e3`, expected u32"},
        {with("retry_at", "-1"), "invalid value: integer `-1`, expected u64"},
        {with("retry_at", "18446744073709551616"), "invalid value: integer `18446744073709551616`, expected u64"},
        {with("file_size", "1.5"), "invalid type: floating point `1.5`, expected u64"},
        {with("file_size", "\"12\""), "invalid type: string, expected u64"},
        {with("state", "\"Queued\""),
         "unknown variant, expected one of `queued`, `uploading`, `failed`, `completed`, `cancelling`, `cancelled`"},
        {with("state", R"({"failed":1})"), "invalid type: integer `1`, expected unit variant"},
        {with("state", R"({"failed":null,"queued":null})"), "invalid length, expected a map with a single key"},
        {with("state", "null"), "invalid type: null, expected a variant name or a map with a single key"},
        {with("parts", R"([{"partnumber":1,"ETag":"e"}])"), "missing field `PartNumber`"},
        {with("part_checksums", "null"), "invalid type: null, expected a sequence"},
        {with("version_of", R"({"file_uuid":"f","client_uuid":"c","base_version":4294967296,"edit_id":"e"})"),
         "invalid value: integer `4294967296`, expected u32"},
        {duplicate, "duplicate field `id`"},
        {without(sample_text, "checksum"), "missing field `checksum`"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_error<QueueItem>(c.text), c.error) << c.text;

    // The accepted neighbours of the refusals above: the largest u32, and a state given as an
    // object with a single key that holds null.
    auto const largest = from_json<QueueItem>(with("attempts", "4294967295"));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->attempts, 4294967295u);
    auto const object_form = from_json<QueueItem>(with("state", R"({"failed":null})"));
    ASSERT_TRUE(object_form);
    EXPECT_EQ(object_form->state, QueueItemState::Failed);
}

TEST(QueueItem, ArrayForm)
{
    // The closing bracket is left off so that each case can add its own ending. These 16 elements
    // run up to `error`; the three after it, attempts, retry_at and version_of, may be missing and
    // then take their defaults.
    std::string const first16
        = R"(["id1",null,"acct","/s","/p","a.pdf",1,"application/pdf","c",[],null,"queued",null,[],null,null)";
    auto const item = from_json<QueueItem>(first16 + "]");
    ASSERT_TRUE(item) << item.error().source()->text();
    EXPECT_EQ(item->attempts, 0u);
    EXPECT_EQ(item->retry_at, 0u);
    EXPECT_FALSE(item->version_of);
    EXPECT_EQ(from_json<QueueItem>(first16 + ",3,9]")->retry_at, 9u);
    // Cutting at the last comma leaves 15 elements, so `error` is missing. It may hold null, but
    // in the array form its place must be filled.
    EXPECT_EQ(read_error<QueueItem>(first16.substr(0, first16.rfind(',')) + "]"),
              "invalid length 15, expected struct QueueItem with 19 elements");
    EXPECT_EQ(read_error<UploadPart>(R"([1])"), "invalid length 1, expected struct UploadPart with 2 elements");
    EXPECT_EQ(from_json<UploadPart>(R"([3,"e"])")->part_number, 3u);
}

TEST(QueueItem, PathThatIsNotUtf8CannotBeWritten)
{
    // Three different faults: a byte that UTF-8 does not use, an overlong form of the slash, and
    // an encoded surrogate. The writer must refuse the whole item and not replace the bytes, since
    // a changed path would name another file.
    for (auto const* bad : {"/home/u/\xff.pdf", "/home/u/\xC0\xAF.pdf", "/home/u/\xED\xA0\x80.pdf"}) {
        auto item = sample_item();
        item.spool = bad;
        auto const written = to_json(item);
        ASSERT_FALSE(written) << bad;
        EXPECT_EQ(written.error().kind(), ErrorKind::Json);
        EXPECT_EQ(written.error().source()->text(), "path contains invalid UTF-8 characters");
    }
}

// The part's own writer puts PartNumber first, as WrittenForm shows. Passing through a generic
// value sorts the keys as text, and E comes before P.
TEST(QueueItem, UploadPartInGenericValueSortsItsKeys)
{
    // The request that completes an upload sends the parts as a generic value: ETag first.
    auto const value = parse_json_value(*to_json(std::vector<UploadPart>{{1, "a"}, {2, "b"}}));
    ASSERT_TRUE(value);
    EXPECT_EQ(*write_json_value(*value), R"([{"ETag":"a","PartNumber":1},{"ETag":"b","PartNumber":2}])");
}

} // namespace
} // namespace vensilor::records
