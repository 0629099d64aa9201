// The real program under Xvfb, driven through WebDriver.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/config/app_config.hpp"
#include "app/config/page_files.hpp"
#include "support/desktop_user.hpp"
#include "support/program_fixture.hpp"
#include "support/shell_command.hpp"

namespace {

using nlohmann::json;
using vensilor::testing::at;
using vensilor::testing::eventually;
using vensilor::testing::on_screen;
using vensilor::testing::run;
using vensilor::testing::visible_windows;
namespace config = vensilor::config;

// Builds the source expression a content security policy uses to allow one script by its content:
// the SHA-256 digest of the bytes in base64, inside single quotes. A single changed byte gives
// another value, so callers must pass the body exactly as it is served.
std::string sha256_source(std::string const& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // The 32 bytes of the digest become 44 characters, and EVP_EncodeBlock writes a terminating
    // NUL after them, so the buffer needs at least 45 bytes. The resize then cuts it to the
    // returned count, which leaves the NUL out.
    std::string base64(64, '\0');
    base64.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length))));
    return "'sha256-" + base64 + "'";
}

// What the window of a test build says of the engine's menu requests: how many it has dealt
// with, and the items of the menus shown then.
struct MenuRequests {
    // Only grows in meaning by comparison: right_click reads it before and after a click. It stays
    // 0 when no window gives a reading.
    unsigned handled = 0;
    std::string shown;
};

MenuRequests menu_requests()
{
    // The main window's title may match an open menu's too: the one that carries the property.
    for (unsigned long const id : visible_windows("--name '^Vensilor$'")) {
        // VENSILOR_CONTEXT_MENUS(UTF8_STRING) = "2: Cut, Copy, Paste"
        std::string const out = run("xprop -id " + std::to_string(id) + " VENSILOR_CONTEXT_MENUS 2>/dev/null");
        // The first and the last quote are taken, so quotes inside the text stay part of it. A
        // window without the property yields no quoted value and is passed over.
        auto const open = out.find('"');
        auto const close = out.rfind('"');
        if (open == std::string::npos || close <= open)
            continue;
        std::string const text = out.substr(open + 1, close - open - 1);
        // "2: Cut, Copy, Paste" gives handled 2 and shown "Cut, Copy, Paste". With nothing after
        // "3: ", substr starts right at the end and shown is empty, which is how a request that
        // led to no menu reads.
        auto const colon = text.find(": ");
        return {static_cast<unsigned>(std::stoul(text.substr(0, colon))), text.substr(colon + 2)};
    }
    return {};
}

// The program's popup menus that X shows.
int popup_menus_on_screen()
{
    int shown = 0;
    // The class search can match the main window as well, so only windows whose type is a popup
    // menu are counted.
    for (unsigned long const id : visible_windows("--class '^Vensilor$'"))
        if (run("xprop -id " + std::to_string(id) + " _NET_WM_WINDOW_TYPE 2>/dev/null")
                .find("_NET_WM_WINDOW_TYPE_POPUP_MENU")
            != std::string::npos)
            ++shown;
    return shown;
}

// A right click of the real pointer, and what the window made of the menu request it raised.
MenuRequests right_click(int x, int y)
{
    // Read before the click: taken afterwards, the count could already include this request, and
    // the wait below would run out.
    unsigned const before = menu_requests().handled;
    run("xdotool mousemove " + at(x, y) + " click 3");
    MenuRequests after;
    // The lambda stores each reading in after, so the last one is there even when the wait fails.
    // The check that follows wants exactly one more request, so a click that raised two fails too:
    // from 2 handled, only 3 passes.
    eventually([&] { return (after = menu_requests()).handled > before; });
    EXPECT_EQ(after.handled, before + 1) << "the right click raised no menu request";
    return after;
}

void close_menus()
{
    // With no menu open, Escape would go to the page instead.
    if (popup_menus_on_screen() == 0)
        return;
    run("xdotool key Escape");
    EXPECT_TRUE(eventually([] { return popup_menus_on_screen() == 0; })) << "Escape left the menu open";
}

using MainWindowTest = vensilor::testing::ProgramFixture;

// The sign-in screen's workspace field, shown, holding what the user typed.
void type_a_workspace(vensilor::testing::WebDriverSession& page, std::string const& typed)
{
    // The field may already be shown, and then there is no need for the button that reveals it. A
    // failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    if (page.execute("return !!document.getElementById('workspace-url')") != true) {
        ASSERT_TRUE(page.click(page.element("//button[normalize-space()='Use a different workspace']")));
    }
    std::string const field = page.element("//input[@id='workspace-url']");
    ASSERT_TRUE(page.clear(field));
    ASSERT_TRUE(page.type(field, typed));
}

TEST_F(MainWindowTest, ShowsTheEmbeddedPageInTheConfiguredWindow)
{
    EXPECT_EQ(program().execute("return location.href"), "app://localhost/index.html");
    EXPECT_EQ(program().get("/title").value("value", ""), "Vensilor");
    json rect = program().get("/window/rect").value("value", json::object());
    EXPECT_EQ(rect.value("width", 0), 1000);
    EXPECT_EQ(rect.value("height", 0), 700);

    // Asks for less than the smallest size the window accepts; it must stay at 760 by 560 or more.
    // The configured size is put back at the end so the small one is not left behind.
    program().post("/window/rect", {{"width", 300}, {"height", 200}});
    rect = program().get("/window/rect").value("value", json::object());
    EXPECT_GE(rect.value("width", 0), 760);
    EXPECT_GE(rect.value("height", 0), 560);
    program().post("/window/rect", {{"width", 1000}, {"height", 700}});
}

TEST_F(MainWindowTest, PageLoadsItsStylesheetAndImagesUnderThePolicy)
{
    // A resource the policy refused would be missing here. An image still loading is not yet
    // complete; a refused one is complete with no size.
    ASSERT_TRUE(program().wait_for(
        "return document.readyState === 'complete' && [...document.images].every((i) => i.complete)", 20));
    json loaded = program().execute(R"JS(
        return {
            sheets: document.styleSheets.length,
            images: [...document.images].map((i) => i.complete && i.naturalWidth > 0),
            font: getComputedStyle(document.body).fontSize,
        };
    )JS");
    EXPECT_GE(loaded.value("sheets", 0), 1);
    // An empty list would let the loop below pass without checking an image.
    ASSERT_FALSE(loaded.value("images", json::array()).empty());
    for (auto const& image : loaded["images"])
        EXPECT_EQ(image, true);
    // Browsers default to 16px, so 13px shows that a style rule took effect, which the number of
    // sheets alone does not.
    EXPECT_EQ(loaded.value("font", ""), "13px");
}

TEST_F(MainWindowTest, BridgeAnswersEachCallWithAResultOrAMessage)
{
    // Both outcomes go to done, so a rejected call comes back as a value instead of running into
    // the script timeout. The type tells a plain string from an Error object.
    const std::string call = R"JS(
        const [command, done] = arguments;
        window.__vensilor.invoke(command, {}).then(
            (result) => done({ result }), (error) => done({ error, type: typeof error }));
    )JS";
    json const snapshot = program().execute_async(call, {"snapshot"});
    // The version is a literal here and has to change together with the program's.
    EXPECT_EQ(snapshot["result"]["version"], "0.1.11") << snapshot.dump();
    EXPECT_TRUE(snapshot["result"]["account"].is_null()) << snapshot.dump();
    EXPECT_EQ(program().execute_async(call, {"no_such_command"}),
              json({{"error", "Unknown command \"no_such_command\""}, {"type", "string"}}));
    // The whole name is compared: a NUL inside it does not cut it down to a known one.
    EXPECT_EQ(program().execute_async(call, {std::string("snapshot\0", 9)}),
              json({{"error", "Unknown command \"snapshot\\u0000\""}, {"type", "string"}}));
}

TEST_F(MainWindowTest, PolicyRefusesInlineScriptAndCarriesTheServedScriptsHash)
{
    // The listener is added before the inline script, whose refusal raises the event. That event
    // also carries the policy in force, which the rest of the test compares. If the script were
    // allowed, done would not be called.
    json seen = program().execute_async(R"JS(
        const done = arguments[0];
        document.addEventListener('securitypolicyviolation', (e) => done({
            directive: e.effectiveDirective, policy: e.originalPolicy, ran: window.__inlineRan === true,
            script: new URL(document.querySelector('script[type=module]').src).pathname }), { once: true });
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true';
        document.head.appendChild(inline);
    )JS");
    EXPECT_EQ(seen.value("directive", ""), "script-src-elem");
    // The default is true, so an answer without the field fails.
    EXPECT_FALSE(seen.value("ran", true));

    const std::string policy = seen.value("policy", "");
    EXPECT_TRUE(policy.starts_with(config::content_security_policy)) << policy;

    // The script's path comes from the page itself, so the hash is taken over the embedded file
    // the page names, whatever it is called.
    auto const script = config::serve_page_file(config::embedded_page_files(), seen.value("script", ""));
    ASSERT_TRUE(script.has_value());
    ASSERT_EQ(script->content_type, "text/javascript");
    // Equality, where the check above looks at the start only: any further source in the policy
    // fails here.
    EXPECT_EQ(policy, config::page_policy(sha256_source(script->body)));
}

TEST_F(MainWindowTest, PageCannotNavigateAwayFromItsOrigin)
{
    program().execute("location.href = 'https://example.com/'; return null");
    program().execute("window.open('https://example.com/'); return null");
    EXPECT_EQ(program().execute("return location.href"), "app://localhost/index.html");
    json handles = program().get("/window/handles").value("value", json::array());
    EXPECT_EQ(handles.size(), 1u);
}

TEST_F(MainWindowTest, RightClickOutsideATextFieldShowsNoMenu)
{
    ASSERT_NO_FATAL_FAILURE(type_a_workspace(program(), "https://typed.example"));
    // A reload would lose both this mark and the typed workspace; the end of the test looks for
    // both.
    program().execute("window.__sameDocument = true; return null");
    json const rect = program().get("/window/rect").value("value", json::object());
    auto const [button_x, button_y] = on_screen(program(), "//button[normalize-space()='Sign in with your browser']");
    auto const [mark_x, mark_y] = on_screen(program(), "//main//img");
    struct Place {
        char const* name;
        int x;
        int y;
    };
    // The first place lies 20 pixels in from the left and bottom edges: a 1000 by 700 window at
    // 0,0 gives 20,680.
    Place const places[] = {
        {"an empty part of the window", rect.value("x", 0) + 20, rect.value("y", 0) + rect.value("height", 0) - 20},
        {"the mark", mark_x, mark_y},
        {"a button", button_x, button_y},
    };
    for (Place const& place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_GE(place.x, 0);
        // right_click expects the request to be counted, which tells a menu held back from a click
        // that never arrived.
        MenuRequests const request = right_click(place.x, place.y);
        EXPECT_EQ(request.shown, "");
        EXPECT_EQ(popup_menus_on_screen(), 0);
        // The checks above do not stop the loop, so a menu that did open is closed before it can
        // cover the next place.
        close_menus();
    }
    EXPECT_EQ(program().execute("return window.__sameDocument === true"), true) << "the page was loaded again";
    EXPECT_EQ(program().execute("return document.getElementById('workspace-url')?.value"), "https://typed.example");
}

TEST_F(MainWindowTest, RightClickInATextFieldShowsItsEditMenuUntilEscape)
{
    ASSERT_NO_FATAL_FAILURE(type_a_workspace(program(), "https://typed.example"));
    auto const [x, y] = on_screen(program(), "//input[@id='workspace-url']");
    ASSERT_GE(x, 0);
    MenuRequests const request = right_click(x, y);
    EXPECT_EQ(popup_menus_on_screen(), 1) << request.shown;
    for (char const* item : {"Cut", "Copy", "Paste", "Delete", "Select All"})
        EXPECT_NE(request.shown.find(item), std::string::npos) << item << " is missing from: " << request.shown;
    // Names are searched as substrings, so a longer entry such as "Open Link" would be caught as
    // well.
    for (char const* item : {"Back", "Forward", "Stop", "Reload", "Inspect", "Open", "Save"})
        EXPECT_EQ(request.shown.find(item), std::string::npos) << item << " is in: " << request.shown;
    close_menus();
    // Escape must close the menu without running an entry: Cut or Delete could have changed the
    // text.
    EXPECT_EQ(program().execute("return document.getElementById('workspace-url').value"), "https://typed.example");
}

} // namespace
