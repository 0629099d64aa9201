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
    json value = json::object();
    for (auto const& member : changes) {
        std::string const key = member.at(0);
        if (member.at(1) == 0) {
            value[key] = member.at(2);
            continue;
        }
        json list = json::array();
        for (auto const& run : member.at(2)) {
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

// The page's side: holds what it was given and asks against it.
struct Page {
    std::optional<std::uint64_t> serial;
    json value;
    RememberedAnswer last;

    json receive(AnswerMemory& memory, std::string const& answer)
    {
        last = memory.remember(answer, serial);
        value = last.base ? rebuilt(value, json::parse(*last.text)) : json::parse(*last.text);
        serial = last.serial;
        return value;
    }
};

std::string queue_of(std::vector<std::string> const& items, std::string const& account = "null")
{
    std::string text = R"({"account":)" + account + R"(,"queue":[)";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? "," : "") + items[i];
    return text + R"(],"version":"0.1.11"})";
}

std::string item(std::string const& id, std::string const& state = "completed")
{
    return R"({"id":")" + id + R"(","state":")" + state + R"(","parts":[{"PartNumber":1,"ETag":"\"e\""}]})";
}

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
        EXPECT_EQ(page.receive(memory, step.answer), json::parse(step.answer)) << step.what;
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
    items[5000] = item("history-5000", "failed");
    items.push_back(item("new", "queued"));
    std::string const answer = queue_of(items);
    EXPECT_EQ(page.receive(memory, answer), json::parse(answer));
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
    std::vector<Case> const cases{
        {"holding nothing", std::nullopt, false},
        {"holding an older answer", 0, false},
        {"holding one never sent", 7, false},
        {"holding the remembered one", 1, true},
    };
    for (auto const& c : cases) {
        AnswerMemory memory;
        auto const sent = memory.remember(first, std::nullopt);
        ASSERT_EQ(sent.serial, 1u);
        auto const next = memory.remember(second, c.held);
        EXPECT_EQ(next.serial, 2u) << c.what;
        EXPECT_EQ(next.base.has_value(), c.as_changes) << c.what;
        if (!c.as_changes) {
            EXPECT_EQ(*next.text, second) << c.what;
        }
    }
}

TEST(AnswerMemory, TextsThatAreNoObjectAlwaysGoWhole)
{
    for (std::string const text :
         {"null", "[1,2]", "\"text\"", R"({"a":[1,)", R"({"a":1} {"b":2})", R"({"a" 1})", ""}) {
        AnswerMemory memory;
        auto const first = memory.remember(text, std::nullopt);
        auto const again = memory.remember(text, first.serial);
        EXPECT_FALSE(again.base.has_value()) << text;
        EXPECT_EQ(*again.text, text);
    }
}

} // namespace
