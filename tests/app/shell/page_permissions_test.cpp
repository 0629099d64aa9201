/*
 * Checks the decision on what a page may call, given its window, its origin, the kind of call and
 * the name. Every row runs through check_page_call and must give either a granted call or a
 * refusal text. The second test covers origin_of, which reduces an address to the part that can be
 * compared with the page's own origin. The two functions are tested apart, but they depend on each
 * other: an address without an origin gives an empty string, and an empty origin is refused.
 */
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/page_permissions.hpp"

namespace {

using vensilor::shell::check_page_call;
using vensilor::shell::GrantedCall;
using vensilor::shell::origin_of;
using vensilor::shell::PageCaller;
using vensilor::shell::PageCallKind;

constexpr std::string_view own = "app://localhost";

// In each row exactly one of the last two fields is filled: a granted call has an empty refusal,
// and a refused one has no value in granted.
struct Case {
    PageCaller caller;
    PageCallKind kind;
    // A view with its own length, which allows a name with a zero byte inside.
    std::string_view name;
    std::optional<GrantedCall> granted;
    std::string refusal;
};

// The two kinds follow different rules. For a command only the origin matters: the window "other"
// may call, and an unknown name is granted too. For a framework call the name is looked at first,
// then the caller. This shows in the last row, where "window.set_title" from "settings" is refused
// without a word about the window, while the listed "event.listen" from there is refused because
// of it. The refusal names the window or the origin, whichever is wrong; no row has both wrong.
TEST(PagePermissions, DecidesEachCallByKindNameWindowAndOrigin)
{
    using enum GrantedCall;
    // The row with the zero byte needs explicit lengths, as a plain literal would end at that byte
    // and become the permitted "event.listen". The name has 12 characters, the zero byte and "x",
    // which makes 14. The refusal has 22 characters before the name, two quotes and those 14,
    // which makes 38.
    std::vector<Case> const cases{
        // The program's commands, known or not: the dispatcher answers unknown names.
        {{"main", own}, PageCallKind::Command, "snapshot", Command, ""},
        {{"main", own}, PageCallKind::Command, "no_such_command", Command, ""},
        {{"other", own}, PageCallKind::Command, "open_web", Command, ""},
        {{"main", "https://example.com"},
         PageCallKind::Command,
         "snapshot",
         std::nullopt,
         "This page may not call the program"},
        {{"main", ""}, PageCallKind::Command, "snapshot", std::nullopt, "This page may not call the program"},

        // The six framework calls from the main window's own page.
        {{"main", own}, PageCallKind::Framework, "event.listen", Listen, ""},
        {{"main", own}, PageCallKind::Framework, "event.unlisten", Unlisten, ""},
        {{"main", own}, PageCallKind::Framework, "event.emit", Emit, ""},
        {{"main", own}, PageCallKind::Framework, "event.emit_to", EmitTo, ""},
        {{"main", own}, PageCallKind::Framework, "window.scale_factor", ScaleFactor, ""},
        {{"main", own}, PageCallKind::Framework, "window.start_dragging", StartDragging, ""},

        // ... and from anywhere else.
        {{"settings", own},
         PageCallKind::Framework,
         "event.listen",
         std::nullopt,
         R"(The page may not call "event.listen" from the window "settings")"},
        {{"Main", own},
         PageCallKind::Framework,
         "window.scale_factor",
         std::nullopt,
         R"(The page may not call "window.scale_factor" from the window "Main")"},
        {{"main", "https://example.com"},
         PageCallKind::Framework,
         "event.listen",
         std::nullopt,
         R"(The page may not call "event.listen" from "https://example.com")"},
        {{"main", "app://localhost.example.com"},
         PageCallKind::Framework,
         "window.start_dragging",
         std::nullopt,
         R"(The page may not call "window.start_dragging" from "app://localhost.example.com")"},

        // Every other framework call, from anywhere.
        {{"main", own},
         PageCallKind::Framework,
         "window.set_title",
         std::nullopt,
         R"(The page may not call "window.set_title")"},
        {{"main", own},
         PageCallKind::Framework,
         "window.toggle_maximize",
         std::nullopt,
         R"(The page may not call "window.toggle_maximize")"},
        {{"main", own},
         PageCallKind::Framework,
         "window.maximize",
         std::nullopt,
         R"(The page may not call "window.maximize")"},
        {{"main", own},
         PageCallKind::Framework,
         "opener.open_url",
         std::nullopt,
         R"(The page may not call "opener.open_url")"},
        {{"main", own}, PageCallKind::Framework, "dialog.open", std::nullopt, R"(The page may not call "dialog.open")"},
        {{"main", own},
         PageCallKind::Framework,
         "updater.check",
         std::nullopt,
         R"(The page may not call "updater.check")"},
        {{"main", own},
         PageCallKind::Framework,
         "notification.notify",
         std::nullopt,
         R"(The page may not call "notification.notify")"},
        // A command's name is no framework call, and names are compared whole and exactly.
        {{"main", own}, PageCallKind::Framework, "snapshot", std::nullopt, R"(The page may not call "snapshot")"},
        {{"main", own},
         PageCallKind::Framework,
         "EVENT.LISTEN",
         std::nullopt,
         R"(The page may not call "EVENT.LISTEN")"},
        {{"main", own},
         PageCallKind::Framework,
         "event.listen ",
         std::nullopt,
         R"(The page may not call "event.listen ")"},
        {{"main", own},
         PageCallKind::Framework,
         std::string_view("event.listen\0x", 14),
         std::nullopt,
         std::string("The page may not call \"event.listen\0x\"", 38)},
        {{"settings", own},
         PageCallKind::Framework,
         "window.set_title",
         std::nullopt,
         R"(The page may not call "window.set_title")"},
    };
    for (auto const& c : cases) {
        auto const decision = check_page_call(c.caller, c.kind, c.name);
        EXPECT_EQ(decision.granted, c.granted) << c.name << " from " << c.caller.window_label << " " << c.caller.origin;
        // The refusal repeats the name just as the page gave it, including case, a trailing space
        // or a zero byte.
        EXPECT_EQ(decision.refusal, c.refusal) << c.name;
    }
}

TEST(PagePermissions, OriginIsTheAddressUpToItsPath)
{
    // The search for the end has to begin after "://", or the slashes there would already end the
    // origin.
    EXPECT_EQ(origin_of("app://localhost/index.html"), "app://localhost");
    EXPECT_EQ(origin_of("app://localhost"), "app://localhost");
    EXPECT_EQ(origin_of("app://localhost?x=/y"), "app://localhost");
    // Without "#" as an end, a page that keeps its route in the fragment would no longer match its
    // own origin.
    EXPECT_EQ(origin_of("app://localhost#/clients"), "app://localhost");
    // The longer host is kept whole, which is what makes the comparison with the page's own origin
    // fail.
    EXPECT_EQ(origin_of("app://localhost.example.com/index.html"), "app://localhost.example.com");
    // The first "://" counts, so an address inside the path can't pose as the origin. The port
    // stays part of the result.
    EXPECT_EQ(origin_of("https://example.com:8443/app://localhost/"), "https://example.com:8443");
    // Without "://" there is no origin at all, and the result is empty instead of a part of the
    // address.
    EXPECT_EQ(origin_of("about:blank"), "");
    // A separator with no scheme before it is treated in the same way.
    EXPECT_EQ(origin_of("://localhost/"), "");
    EXPECT_EQ(origin_of(""), "");
}

} // namespace
