#pragma once

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/linux/drag_source.hpp"
#include "support/shell_command.hpp"
#include "support/webdriver_client.hpp"

// What a user does on the test display with the real pointer and keyboard, beside what the
// WebDriver session does inside the page.
namespace vensilor::testing {

// The text as one word for the shell.
inline std::string quoted(std::string const& text)
{
    std::string out = "'";
    for (char const c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file URI of a local path, each byte outside the unreserved set and '/' escaped.
inline std::string file_uri(std::filesystem::path const& path)
{
    std::string out = "file://";
    for (unsigned char const c : path.string()) {
        if (std::isalnum(c) || std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// Where an element's centre is on the screen: the view fills the window, one screen pixel per
// page pixel under Xvfb. (-1, -1) when the element is not there.
inline std::pair<int, int> on_screen(WebDriverSession& page, std::string const& xpath)
{
    nlohmann::json const rect = page.get("/window/rect").value("value", nlohmann::json::object());
    nlohmann::json const box
        = page.execute("const e = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, "
                       "null).singleNodeValue; if (!e) return null; const r = e.getBoundingClientRect(); "
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]",
                       nlohmann::json::array({xpath}));
    if (!box.is_array())
        return {-1, -1};
    return {rect.value("x", 0) + box[0].get<int>(), rect.value("y", 0) + box[1].get<int>()};
}

// As a window manager gives a window the focus that the user clicks into.
inline bool focus_main_window(WebDriverSession& page)
{
    auto const window = visible_window();
    if (!window)
        return false;
    run("xdotool windowfocus --sync " + std::to_string(*window) + " 2>/dev/null");
    return eventually([&] { return page.execute("return document.hasFocus()") == true; });
}

// WebDriver's names of the keys.
namespace key {
inline constexpr char tab[] = "\xee\x80\x84";        // U+E004
inline constexpr char enter[] = "\xee\x80\x87";      // U+E007
inline constexpr char shift[] = "\xee\x80\x88";      // U+E008
inline constexpr char escape[] = "\xee\x80\x8c";     // U+E00C
inline constexpr char space[] = "\xee\x80\x8d";      // U+E00D
inline constexpr char arrow_up[] = "\xee\x80\x93";   // U+E013
inline constexpr char arrow_down[] = "\xee\x80\x95"; // U+E015
} // namespace key

// Key presses as the driver makes them: through the web view, as the keyboard's are.
inline bool keys(WebDriverSession& page, std::vector<std::string> const& pressed, bool with_shift = false)
{
    nlohmann::json actions = nlohmann::json::array();
    if (with_shift)
        actions.push_back({{"type", "keyDown"}, {"value", key::shift}});
    for (auto const& pressed_key : pressed) {
        actions.push_back({{"type", "keyDown"}, {"value", pressed_key}});
        actions.push_back({{"type", "keyUp"}, {"value", pressed_key}});
    }
    if (with_shift)
        actions.push_back({{"type", "keyUp"}, {"value", key::shift}});
    nlohmann::json const answer = page.post(
        "/actions", {{"actions", nlohmann::json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}});
    return !(answer.contains("value") && answer["value"].is_object() && answer["value"].contains("error"));
}

// Moves the pointer in small steps, as a hand would; a drag needs the motion in between.
inline void glide(int from_x, int from_y, int to_x, int to_y)
{
    std::string command = "xdotool";
    int const steps = 12;
    for (int i = 1; i <= steps; ++i)
        command += " mousemove " + at(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps)
            + " sleep 0.02";
    run(command);
}

// Holds the primary button down on the source. A press can land on what is left on the screen
// of the last drag (its icon going away); it is then made again.
inline bool press_on(DragSource const& source, int x, int y)
{
    int const before = source.presses();
    run("xdotool mousemove " + at(x, y) + " mousedown 1");
    return eventually([&] {
        if (source.presses() > before)
            return true;
        run("xdotool mouseup 1 mousemove " + at(x, y) + " mousedown 1");
        return source.presses() > before;
    });
}

// From now on the page keeps in window.__drags each stage of a drag that it hears.
inline bool listen_to_drags(WebDriverSession& page)
{
    return page.execute_async(R"JS(
        const done = arguments[0];
        window.__drags = [];
        window.__vensilor.onDragDrop((event) => window.__drags.push(event)).then(() => done(true), String);
    )JS") == true;
}

// Whether the page heard a stage of this kind after the first `skip` it kept, moving the pointer
// by a pixel each round so that the drag keeps going.
inline bool heard_drag(WebDriverSession& page, std::string const& kind, std::size_t skip, int x, int y)
{
    int round = 0;
    return eventually([&] {
        run("xdotool mousemove " + at(x + (++round % 2), y));
        nlohmann::json const events = page.execute("return window.__drags");
        for (std::size_t i = skip; i < events.size(); ++i)
            if (events[i].value("kind", "") == kind)
                return true;
        return false;
    });
}

// Drags the source's files onto the screen point and lets go there once the page shows the
// drop label for `place`, nudging the pointer so that the drag keeps going.
inline bool drop_onto(WebDriverSession& page, DragSource const& source, int from_x, int from_y, int to_x, int to_y,
                      std::string const& place)
{
    if (!press_on(source, from_x, from_y))
        return false;
    glide(from_x, from_y, to_x, to_y);
    int round = 0;
    bool const labelled = eventually([&] {
        run("xdotool mousemove " + at(to_x + (++round % 2), to_y));
        return page.execute("const o = document.querySelector('[data-test=drop-overlay]'); return !!o && "
                            "o.innerText.trim() === arguments[0]",
                            nlohmann::json::array({"Drop to add to " + place}))
            == true;
    });
    run("xdotool mousemove " + at(to_x, to_y) + " mouseup 1");
    return labelled;
}

} // namespace vensilor::testing
