/*
 * Exercises AnswerMemory from the receiving side: a text or a shaped answer is remembered, and
 * whatever comes back is turned into JSON again and compared with the original. Two small decoders
 * do the turning, one for changes against a held answer and one for the pieces of a whole answer.
 * The serial returned by one call is handed to the next, because changes only make sense against
 * the exact answer the page holds. Other tests bound the size of the changes and the pieces, and
 * cover input that can only travel whole.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/answer_memory.hpp"

namespace {

using nlohmann::json;
using vensilor::shell::AnswerMemory;
using vensilor::shell::RememberedAnswer;

// What the page's bridge builds from changes: the held answer's elements where a run takes them.
json rebuilt(json const& base, json const& changes)
{
    // Starts empty rather than as a copy of base, so a member the changes leave out is gone from
    // the result, and an unchanged one still has to be listed.
    json value = json::object();
    for (auto const& member : changes) {
        std::string const key = member.at(0);
        // A member is [key, kind, payload, new elements]. Kind 0 carries a plain value; any other
        // kind carries an array as runs.
        if (member.at(1) == 0) {
            value[key] = member.at(2);
            continue;
        }
        // A run is [source, start, count], where source 0 reads the held array and any other
        // source reads the new elements. With a held [a,b,c,d] and new elements [B], the runs
        // [0,0,1],[1,0,1],[0,2,2] give [a,B,c,d].
        json list = json::array();
        for (auto const& run : member.at(2)) {
            // at() throws when the held answer has no such member, and again below when a run
            // reaches past the end, so a wrong run cannot pass unnoticed.
            json const& from = run.at(0) == 0 ? base.at(key) : member.at(3);
            std::size_t const start = run.at(1);
            std::size_t const count = run.at(2);
            for (std::size_t i = start; i < start + count; ++i)
                list.push_back(from.at(i));
        }
        value[key] = list;
    }
    return value;
}

// What the page's bridge builds from the pieces of a whole answer, in order.
json assembled(std::vector<std::string> const& pieces)
{
    json value = json::object();
    // Kept across pieces, because an array cut at the end of one piece goes on in the next.
    std::string last_key;
    for (auto const& piece : pieces) {
        for (auto const& part : json::parse(piece)) {
            std::string const key = part.at(0);
            int const kind = part.at(1);
            // A part is [key, kind, payload]: 0 is a whole value, 1 begins an array, and any other
            // kind continues one. ["q",1,[1,2]] followed by ["q",2,[3]] gives q as [1,2,3].
            if (kind == 0) {
                value[key] = part.at(2);
                continue;
            }
            if (kind == 1) {
                // Created before any element is added, so an array that is empty still appears as
                // [] instead of being missing.
                value[key] = json::array();
            } else if (key != last_key) {
                ADD_FAILURE() << "a continued array that no part began: " << piece;
            }
            for (auto const& element : part.at(2))
                value[key].push_back(element);
            last_key = key;
        }
    }
    return value;
}

// The page's side: holds what it was given and asks against it.
struct Page {
    // Empty until the first answer arrives, which tells the memory that there is nothing to send
    // changes against.
    std::optional<std::uint64_t> serial;
    json value;
    // Kept so that a test can see how the answer travelled: as changes when base is set, and how
    // long the text was.
    RememberedAnswer last;

    json receive(AnswerMemory& memory, std::string const& answer)
    {
        // Asks with the serial of the value still held. The value and the serial are both replaced
        // only afterwards, so the changes are applied to the answer they were made against.
        last = memory.remember(answer, serial);
        value = last.base ? rebuilt(value, json::parse(*last.text)) : json::parse(*last.text);
        serial = last.serial;
        return value;
    }
};

// Joins JSON texts as they stand, so each item and the account must already be valid JSON; the
// default account is the JSON null, not a string. The items 1 and 2 give
// {"account":null,"queue":[1,2],"version":"0.1.11"}.
std::string queue_of(std::vector<std::string> const& items, std::string const& account = "null")
{
    std::string text = R"({"account":)" + account + R"(,"queue":[)";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? "," : "") + items[i];
    return text + R"(],"version":"0.1.11"})";
}

// The ETag holds escaped quotes, so each item makes a scanner of the text deal with quotes inside
// a string. id and state go in unescaped and must not need escaping.
std::string item(std::string const& id, std::string const& state = "completed")
{
    return R"({"id":")" + id + R"(","state":")" + state + R"(","parts":[{"PartNumber":1,"ETag":"\"e\""}]})";
}

// One memory and one page go through all the steps, so the order of the list is part of the test:
// each step is a change from the one above it.
TEST(AnswerMemory, EachAnswerRebuildsToItsWholeTextAgainstTheOneBefore)
{
    struct Step {
        char const* what;
        std::string answer;
    };
    std::vector<Step> const steps{
        {"the first answer", queue_of({item("a"), item("b"), item("c"), item("d")})},
        {"nothing changed", queue_of({item("a"), item("b"), item("c"), item("d")})},
        {"an item changed in place", queue_of({item("a"), item("b", "failed"), item("c"), item("d")})},
        {"items added at the end",
         queue_of({item("a"), item("b", "failed"), item("c"), item("d"), item("e"), item("f")})},
        {"an item gone from the middle", queue_of({item("a"), item("b", "failed"), item("d"), item("e"), item("f")})},
        {"the order turned round", queue_of({item("f"), item("e"), item("d"), item("b", "failed"), item("a")})},
        {"the same item twice", queue_of({item("f"), item("f"), item("e")})},
        {"another member changed", queue_of({item("f"), item("e")}, R"({"name":"Ann [\"x\"]"})")},
        {"emptied", queue_of({})},
        {"filled again", queue_of({item("g"), item("h")})},
        {"the array became a value", R"({"queue":null,"version":"0.1.11"})"},
        {"and an array again", queue_of({item("g")})},
        {"strings that look like structure",
         queue_of({R"({"id":"\\","n":"],[{\"\\\\"})", R"("}")", R"([[1,2],{"a":[]}])", "12.5e3", "true"})},
    };
    AnswerMemory memory;
    Page page;
    for (auto const& step : steps) {
        // Compared as parsed values: spacing and the order of object members do not count, but the
        // order of array elements does.
        EXPECT_EQ(page.receive(memory, step.answer), json::parse(step.answer)) << step.what;
        // Only the first step may go whole. The loop variable is a reference into the vector,
        // which is what makes the address comparison pick out that step.
        EXPECT_TRUE(page.last.base.has_value() || &step == &steps.front()) << step.what << " went whole";
    }
}

TEST(AnswerMemory, ChangesOfALongHistoryCarryOnlyWhatChanged)
{
    std::vector<std::string> items;
    for (int i = 0; i < 10000; ++i)
        items.push_back(item("history-" + std::to_string(i)));
    AnswerMemory memory;
    Page page;
    page.receive(memory, queue_of(items));
    // One change in the middle and one addition leave two long untouched stretches, elements 0 to
    // 4999 and 5001 to 9999, which runs can name without repeating their text.
    items[5000] = item("history-5000", "failed");
    items.push_back(item("new", "queued"));
    std::string const answer = queue_of(items);
    EXPECT_EQ(page.receive(memory, answer), json::parse(answer));
    // The whole answer is around 800,000 bytes and the two new items together about 150, so the
    // limit leaves room for the runs but not for resending the history.
    EXPECT_LT(page.last.text->size(), 1000u) << *page.last.text;
}

TEST(AnswerMemory, AnswersGoWholeUnlessThePageHoldsTheOneRemembered)
{
    std::string const first = queue_of({item("a")});
    std::string const second = queue_of({item("a"), item("b")});
    struct Case {
        char const* what;
        std::optional<std::uint64_t> held;
        bool as_changes;
    };
    // The first answer gets serial 1, so only a held 1 matches; 0 and 7 lie on either side of it.
    std::vector<Case> const cases{
        {"holding nothing", std::nullopt, false},
        {"holding an older answer", 0, false},
        {"holding one never sent", 7, false},
        {"holding the remembered one", 1, true},
    };
    for (auto const& c : cases) {
        // A new memory for each case, since the serials 1 and 2 expected below are counted from
        // its start.
        AnswerMemory memory;
        auto const sent = memory.remember(first, std::nullopt);
        ASSERT_EQ(sent.serial, 1u);
        auto const next = memory.remember(second, c.held);
        EXPECT_EQ(next.serial, 2u) << c.what;
        EXPECT_EQ(next.base.has_value(), c.as_changes) << c.what;
        // Only a whole answer repeats the input text; changes have a form of their own.
        if (!c.as_changes) {
            EXPECT_EQ(*next.text, second) << c.what;
        }
    }
}

TEST(AnswerMemory, AWholeAnswerInPiecesOfAnySizeAssemblesToItsText)
{
    std::vector<std::string> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(item("history-" + std::to_string(i)));
    // The 300-character value cannot be split and is longer than the two smallest budgets, so it
    // has to go over them. The empty array and the object after the queue check that members
    // following an array are kept.
    std::string const big = std::string(R"({"first":")") + std::string(300, 'x') + R"(","queue":[)" + item("a") + ","
        + item("b") + R"(],"empty":[],"last":)" + item("c") + "}";
    std::vector<std::string> const answers{
        queue_of(items),
        big,
        queue_of({R"({"id":"\\","n":"],[{\"\\\\"})", R"("}")", R"([[1,2],{"a":[]}])", "12.5e3", "true"}),
        "{}",
        R"({"queue":[]})",
    };
    // The opening bracket here is closed by the one in after, so what lies between them is a JSON
    // array of parts by itself.
    std::string const before = "take([7,";
    std::string const after = "])";
    for (auto const& answer : answers) {
        // A budget of 1 is less than the 10 bytes of before and after, so each piece is forced
        // down to its smallest content; the largest budget leaves the longer answers uncut.
        for (std::size_t const budget : {std::size_t{1}, std::size_t{200}, std::size_t{1000}, answer.size() * 2}) {
            AnswerMemory memory;
            (void)memory.remember(answer, std::nullopt);
            std::vector<std::string> pieces;
            std::string buffer;
            bool wrapped = true;
            auto const count = memory.cut_in_pieces(budget, buffer, before, after, [&](std::string const& piece) {
                wrapped = wrapped && piece.starts_with(before) && piece.ends_with(after);
                std::string const parts = piece.substr(before.size(), piece.size() - before.size() - after.size());
                // Over the budget only when it holds one part of one value.
                auto const parsed = json::parse(parts);
                // The budget covers the wrapping too, so the full piece is measured, not just its
                // parts.
                if (piece.size() > budget) {
                    EXPECT_LE(parsed.size(), 1u) << parts;
                    if (parsed.size() == 1) {
                        // A plain value counts as one; an array part over the budget may hold at
                        // most one element, as more could have been split further.
                        EXPECT_LE(parsed.at(0).at(1) == 0 ? 1u : parsed.at(0).at(2).size(), 1u) << parts;
                    }
                }
                pieces.push_back(parts);
            });
            ASSERT_TRUE(count.has_value()) << answer;
            EXPECT_EQ(*count, pieces.size());
            EXPECT_TRUE(wrapped);
            EXPECT_EQ(assembled(pieces), json::parse(answer)) << "budget " << budget << ": " << answer;
            // The 64 bytes leave room for what the form of the parts adds to the text. For {} the
            // doubled budget is only 4 and skips this check, while 1000 is above 2 + 10 + 64 and
            // must give a single piece.
            if (budget > answer.size() + before.size() + after.size() + 64) {
                EXPECT_EQ(pieces.size(), 1u) << answer;
            }
        }
    }
    // 40 items of about 70 bytes, in pieces of 1,000: a dozen or so, never one each.
    AnswerMemory memory;
    (void)memory.remember(queue_of(items), std::nullopt);
    // With nothing wrapped around the parts, the whole budget goes to the items.
    std::string buffer;
    auto const count = memory.cut_in_pieces(1000, buffer, "", "", [](std::string const&) {});
    EXPECT_GT(*count, 2u);
    EXPECT_LT(*count, 20u);
}

// An answer as a writer that keeps its elements hands it over: the queue's elements shared.
std::shared_ptr<vensilor::platform::AnswerShape const> shape_of(std::vector<vensilor::platform::ElementRef> queue,
                                                                std::string const& version = "\"0.1.11\"")
{
    vensilor::platform::AnswerShape shape;
    // Each member is its key as JSON text, its value as JSON text, whether it is an array, and the
    // array's elements. The array's text stays empty because its content is in the elements.
    shape.members.push_back({"\"account\"", "null", false, {}});
    shape.members.push_back({"\"queue\"", "", true, std::move(queue)});
    shape.members.push_back({"\"version\"", version, false, {}});
    // Reads the elements back from the member, because queue was moved into it. last_stamp becomes
    // the highest stamp among them.
    for (auto const& element : shape.members[1].elements)
        shape.last_stamp = std::max(shape.last_stamp, element->stamp);
    return std::make_shared<vensilor::platform::AnswerShape const>(std::move(shape));
}

TEST(AnswerMemory, AShapedAnswerRebuildsToItsWholeTextAndSendsOnlyWhatIsNew)
{
    using vensilor::platform::ElementRef;
    using vensilor::platform::ShapedElement;
    std::uint64_t stamp = 0;
    // Each call makes a new element with a higher stamp, so an item written twice with the same
    // text differs in identity and stamp but not in content.
    auto const written = [&](std::string const& id, std::string const& state = "completed") {
        return std::make_shared<ShapedElement const>(ShapedElement{item(id, state), ++stamp});
    };
    std::vector<ElementRef> queue;
    for (int i = 0; i < 1000; ++i)
        queue.push_back(written("h" + std::to_string(i)));
    AnswerMemory memory;
    std::optional<std::uint64_t> held;
    json page;
    // Does for shapes what Page does for texts, with the shape's own whole() as the yardstick.
    // Each call moves held and page on, so the calls below build on one another.
    auto const receive = [&](std::shared_ptr<vensilor::platform::AnswerShape const> const& shape) {
        auto const sent = memory.remember(shape, held);
        std::string const whole = shape->whole();
        if (sent.base) {
            page = rebuilt(page, json::parse(*sent.text));
        } else {
            EXPECT_FALSE(sent.text) << "a whole shaped answer is written only when asked for";
            page = json::parse(memory.whole_text());
        }
        EXPECT_EQ(page, json::parse(whole));
        held = sent.serial;
        return sent;
    };
    EXPECT_FALSE(receive(shape_of(queue)).base);
    // One item written again with the same text, one changed, one added, one gone: only the
    // changed and the added travel.
    queue[10] = written("h10");
    queue[500] = written("h500", "failed");
    queue.push_back(written("new", "queued"));
    // Erased last, so that the indexes 10 and 500 used above still mean h10 and h500.
    queue.erase(queue.begin() + 700);
    auto const sent = receive(shape_of(queue));
    ASSERT_TRUE(sent.base);
    auto const changes = json::parse(*sent.text);
    // Member 1 is the queue and its entry 3 the new elements. The count of 2 shows that the
    // rewritten h10 was matched by its text.
    EXPECT_EQ(changes.at(1).at(3).size(), 2u) << *sent.text;
    // The same elements in another order, and another member: found by identity.
    std::reverse(queue.begin(), queue.end());
    EXPECT_TRUE(receive(shape_of(queue, "\"0.1.12\"")).base);
    // Pieces of a shaped answer assemble to it.
    std::vector<std::string> pieces;
    std::string buffer;
    // Cuts the answer remembered last, which is the reversed queue with version 0.1.12, so the
    // comparison below builds that same shape again.
    auto const count
        = memory.cut_in_pieces(5000, buffer, "", "", [&](std::string const& piece) { pieces.push_back(piece); });
    ASSERT_TRUE(count);
    EXPECT_EQ(assembled(pieces), json::parse(shape_of(queue, "\"0.1.12\"")->whole()));
}

// Mixes valid JSON that is no object with broken objects: one cut short, one followed by a second,
// one without its colon, and an empty text.
TEST(AnswerMemory, TextsThatAreNoObjectAlwaysGoWhole)
{
    for (std::string const text :
         {"null", "[1,2]", "\"text\"", R"({"a":[1,)", R"({"a":1} {"b":2})", R"({"a" 1})", ""}) {
        AnswerMemory memory;
        auto const first = memory.remember(text, std::nullopt);
        // Passes the serial just given, so the only thing left to rule out changes is the form of
        // the text.
        auto const again = memory.remember(text, first.serial);
        EXPECT_FALSE(again.base.has_value()) << text;
        EXPECT_EQ(*again.text, text);
        std::string buffer;
        EXPECT_FALSE(memory.cut_in_pieces(1000, buffer, "", "", [](std::string const&) {})) << text;
    }
}

} // namespace
