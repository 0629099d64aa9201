// The page's calls of the framework through the real program: what is refused, what is
// answered natively, and the window moved from a drag area with the real pointer.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/product.hpp"
#include "support/linux/xsettings_manager.hpp"
#include "support/program_fixture.hpp"
#include "support/shell_command.hpp"

namespace {

using nlohmann::json;
using vensilor::testing::eventually;
using vensilor::testing::run;

class PageBridgeTest : public vensilor::testing::ProgramFixture {
protected:
    // Posts a message to the native side as any script of the page could, past the bridge's
    // own wrappers: the native answer (a result's JSON text, or an object holding the failure's
    // message) told apart as the bridge does.
    static json post(json const& message)
    {
        return s_program->execute_async(R"JS(
            const [message, done] = arguments;
            window.webkit.messageHandlers.vensilor.postMessage(message).then(
                (answer) => done(typeof answer === 'string' ? { ok: true, result: JSON.parse(answer) }
                                                            : { ok: false, error: answer.error }),
                (error) => done({ rejected: String(error) }));
        )JS",
                                        json::array({message}));
    }

    static json framework(std::string const& call, json const& args = json::object())
    {
        return post({{"kind", "framework"}, {"call", call}, {"args", args}});
    }

    static json refusal(std::string const& text) { return {{"ok", false}, {"error", text}}; }

    static json window_rect() { return s_program->get("/window/rect").value("value", json::object()); }

    // The sign-in screen: one window-drag area around its form. The view fills the window,
    // which has no frame without a window manager, so page and window share their origin.
    static void wait_for_drag_area()
    {
        ASSERT_TRUE(s_program->wait_for(R"JS(
            const hit = document.elementFromPoint(8, 8);
            return !!hit && hit.tagName === 'MAIN' && !!document.querySelector('h1');
        )JS",
                                        20));
    }

    static std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
};

// The names of the client messages about `window` sent to the root window while `action` runs:
// the requests a program makes of the window manager (maximise, move, …). Other programs on the
// display send theirs too, about their own windows.
std::vector<std::string> window_manager_requests(unsigned long window, std::function<void()> const& action);

TEST_F(PageBridgeTest, FrameworkCallsBeyondTheGrantedSixAreRefusedAndCommandsStillWork)
{
    for (std::string const call : {"window.set_title", "window.toggle_maximize", "window.maximize", "opener.open_url",
                                   "dialog.open", "updater.check", "notification.notify", "snapshot"})
        EXPECT_EQ(framework(call, {{"title", "Hijacked"}, {"url", "https://example.com/"}}),
                  refusal("The page may not call \"" + call + "\""))
            << call;
    EXPECT_EQ(s_program->get("/title").value("value", ""), "Vensilor");

    EXPECT_EQ(framework("event.emit", {{"event", "desktop:changed"}, {"payload", nullptr}}),
              json({{"ok", true}, {"result", nullptr}}));
    EXPECT_EQ(framework("event.emit_to", {{"target", "main"}, {"event", "desktop:changed"}}),
              json({{"ok", true}, {"result", nullptr}}));
    json const snapshot = post({{"kind", "invoke"}, {"command", "snapshot"}, {"args", json::object()}});
    EXPECT_EQ(snapshot.value("ok", false), true) << snapshot;
    EXPECT_EQ(snapshot["result"].value("version", ""), std::string(vensilor::base::version)) << snapshot;
    EXPECT_EQ(post({{"kind", "close_window"}}), refusal("The call is malformed"));
    EXPECT_EQ(post({{"kind", "framework"}, {"call", 5}}), refusal("The call is malformed"));
}

TEST_F(PageBridgeTest, ListenersRegisterNativelyAndStillHearTheProgramsEvents)
{
    json const seen = s_program->execute_async(R"JS(
        const done = arguments[0];
        (async () => {
            const got = [];
            const stop = await window.__vensilor.listen('desktop:changed', (payload) => got.push(payload));
            await window.__vensilor.invoke('automation_emit', { event: 'desktop:changed', message: null });
            while (got.length === 0) await new Promise((r) => setTimeout(r, 20));
            stop();
            // Events arrive in the order sent: once the one after it is here, the late one would be too.
            let after = false;
            await window.__vensilor.listen('desktop:sign-in-failed', () => { after = true; });
            await window.__vensilor.invoke('automation_emit', { event: 'desktop:changed', message: 'late' });
            await window.__vensilor.invoke('automation_emit', { event: 'desktop:sign-in-failed', message: 'after' });
            while (!after) await new Promise((r) => setTimeout(r, 20));
            return got;
        })().then((got) => done({ got }), (error) => done({ error: String(error) }));
    )JS");
    EXPECT_EQ(seen, json({{"got", json::array({nullptr})}}));
}

// What the page emits reaches its own listeners of that event, as the framework's emit promises;
// emit_to only when it names this window.
TEST_F(PageBridgeTest, EventsThePageEmitsReachItsOwnListeners)
{
    ASSERT_EQ(s_program->execute_async(R"JS(
        const done = arguments[0];
        window.__notes = [];
        window.__vensilor.listen('page:note', (payload) => window.__notes.push(payload)).then(() => done(true), String);
    )JS"),
              true);
    json const ok{{"ok", true}, {"result", nullptr}};
    EXPECT_EQ(framework("event.emit", {{"event", "page:note"}, {"payload", {{"n", 1}}}}), ok);
    EXPECT_EQ(framework("event.emit_to", {{"target", "elsewhere"}, {"event", "page:note"}, {"payload", 2}}), ok);
    EXPECT_EQ(
        framework(
            "event.emit_to",
            {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "page:note"}, {"payload", "three"}}),
        ok);
    EXPECT_EQ(framework("event.emit_to", {{"target", "main"}, {"event", "page:note"}}), ok);
    // Delivered in the order emitted: once the last one is there, the one for another window
    // would have been too.
    ASSERT_TRUE(s_program->wait_for("return window.__notes.length >= 3", 20))
        << s_program->execute("return window.__notes");
    EXPECT_EQ(s_program->execute("return window.__notes"), json::array({{{"n", 1}}, "three", nullptr}));

    for (json const& args :
         {json{{"payload", 1}}, json{{"event", 7}}, json{{"event", "no spaces"}}, json{{"event", ""}}})
        EXPECT_EQ(framework("event.emit", args), refusal("The call is malformed")) << args;
    EXPECT_EQ(framework("event.emit_to", {{"event", "page:note"}}), refusal("The call is malformed"));
}

TEST_F(PageBridgeTest, ScaleFactorIsTheWebViewsOwn)
{
    json const factor = s_program->execute_async(R"JS(
        const done = arguments[0];
        window.__vensilor.scaleFactor().then((factor) => done({ factor, ratio: window.devicePixelRatio }),
                                             (error) => done({ error: String(error) }));
    )JS");
    ASSERT_TRUE(factor.contains("factor")) << factor;
    EXPECT_EQ(factor["factor"], factor["ratio"]);
    EXPECT_EQ(framework("window.scale_factor"), json({{"ok", true}, {"result", factor["factor"]}}));
}

TEST_F(PageBridgeTest, AChangedScaleReachesTheListenersAndTheNativeAnswer)
{
    std::string const read = R"JS(
        const done = arguments[0];
        window.__vensilor.scaleFactor().then(done, (error) => done(String(error)));
    )JS";
    ASSERT_EQ(s_program->execute_async(read), 1);
    ASSERT_EQ(s_program->execute_async(R"JS(
        const done = arguments[0];
        window.__scales = [];
        window.__vensilor.onScaleChanged((factor) => window.__scales.push(factor)).then(() => done(true), String);
    )JS"),
              true);

    // As when the window moves to a display of twice the density.
    vensilor::testing::XSettingsManager settings;
    ASSERT_TRUE(settings.ready());
    settings.set_window_scale(2);
    EXPECT_TRUE(s_program->wait_for("return window.__scales.includes(2)", 20))
        << s_program->execute("return window.__scales");
    EXPECT_EQ(s_program->execute_async(read), 2);
    EXPECT_EQ(framework("window.scale_factor"), json({{"ok", true}, {"result", 2}}));

    settings.set_window_scale(1);
    EXPECT_TRUE(s_program->wait_for("return window.__scales.at(-1) === 1", 20))
        << s_program->execute("return window.__scales");
    EXPECT_EQ(s_program->execute_async(read), 1);
}

TEST_F(PageBridgeTest, APrimaryPressOnADragAreaMovesTheWindowWithThePointer)
{
    ASSERT_NO_FATAL_FAILURE(wait_for_drag_area());
    json const start = window_rect();
    int const x = start.value("x", 0) + 8;
    int const y = start.value("y", 0) + 8;
    json const moved_to{{"x", start.value("x", 0) + 120}, {"y", start.value("y", 0) + 80}};

    run("xdotool mousemove " + at(x, y) + " mousedown 1");
    // The move starts once the page has asked for it; until then motion only moves the pointer.
    // Each round wiggles the pointer so that motion events keep coming.
    int round = 0;
    bool const followed = eventually([&] {
        run("xdotool mousemove " + at(x + 120 + (++round % 2), y + 80));
        return window_rect().value("x", 0) != start.value("x", 0);
    });
    run("xdotool mousemove " + at(x + 120, y + 80) + " mouseup 1");
    ASSERT_TRUE(followed) << "the window did not follow the pointer";
    EXPECT_TRUE(eventually([&] {
        json const rect = window_rect();
        return rect.value("x", 0) == moved_to["x"] && rect.value("y", 0) == moved_to["y"];
    })) << window_rect()
        << " instead of " << moved_to;

    // Released: further motion leaves the window where it is.
    run("xdotool mousemove " + at(x + 300, y + 200));
    run("xdotool mousemove " + at(x + 301, y + 201));
    json const after = window_rect();
    EXPECT_EQ(after.value("x", 0), moved_to["x"]);
    EXPECT_EQ(after.value("y", 0), moved_to["y"]);
    s_program->post("/window/rect", {{"x", start.value("x", 0)}, {"y", start.value("y", 0)}});
}

TEST_F(PageBridgeTest, ADoubleClickOnADragAreaNeitherMovesNorMaximisesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(wait_for_drag_area());
    json const start = window_rect();
    auto const window = vensilor::testing::visible_window();
    ASSERT_TRUE(window) << "the window is not shown";
    s_program->execute("window.__presses = []; document.addEventListener('mousedown', (e) => "
                       "window.__presses.push(e.detail), true); return null");
    auto const requests = window_manager_requests(*window, [&] {
        run("xdotool mousemove " + at(start.value("x", 0) + 8, start.value("y", 0) + 8)
            + " click --repeat 2 --delay 60 1");
        EXPECT_TRUE(s_program->wait_for("return window.__presses.length >= 2", 20)) << "the clicks did not arrive";
        // The page's requests for both presses travel the bridge before this call does, so
        // whatever they asked for has been done once it is answered.
        EXPECT_EQ(framework("window.scale_factor").value("ok", false), true);
    });
    EXPECT_EQ(requests, std::vector<std::string>{});
    EXPECT_EQ(window_rect(), start);
    // Nothing follows the pointer either.
    run("xdotool mousemove " + at(start.value("x", 0) + 200, start.value("y", 0) + 150));
    EXPECT_EQ(framework("window.scale_factor").value("ok", false), true);
    EXPECT_EQ(window_rect(), start);
}

// Press and release with no press before it: a page asking to move the window then moves
// nothing, and the pointer stays free.
TEST_F(PageBridgeTest, ADragRequestWithoutAHeldButtonMovesNothing)
{
    ASSERT_NO_FATAL_FAILURE(wait_for_drag_area());
    json const start = window_rect();
    run("xdotool mousemove " + at(start.value("x", 0) + 8, start.value("y", 0) + 8) + " click 1");
    EXPECT_EQ(framework("window.start_dragging"), json({{"ok", true}, {"result", nullptr}}));
    run("xdotool mousemove " + at(start.value("x", 0) + 200, start.value("y", 0) + 150));
    run("xdotool mousemove " + at(start.value("x", 0) + 201, start.value("y", 0) + 151));
    EXPECT_EQ(window_rect(), start);
}

} // namespace

// Last, because Xlib's macros would clash with the code above.
#include <X11/Xlib.h>

namespace {

std::vector<std::string> window_manager_requests(unsigned long window, std::function<void()> const& action)
{
    std::vector<std::string> names;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        action();
        return {"no display"};
    }
    Window const root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    action();
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.window != window)
            continue;
        char* name = XGetAtomName(display, event.xclient.message_type);
        names.emplace_back(name ? name : "?");
        if (name)
            XFree(name);
    }
    XCloseDisplay(display);
    return names;
}

} // namespace
