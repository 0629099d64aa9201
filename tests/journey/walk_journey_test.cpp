// A walk no one scripts step by step: actions drawn from a seeded random source, made in the real
// window signed in to the dev service's demo workspace, as a user's hands make them: clicks on any
// enabled control, the keys, real drags from another program over the main area, view changes
// and the rows' menus. After each one the page has thrown, rejected and logged nothing, and the
// main area shows one view, whole and where the main area was at the start.
//
// VENSILOR_WALK_SEED replays a walk (the seed is printed at the start and on a failure, with the
// steps so far); VENSILOR_WALK_STEPS makes it longer than the short one every run makes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journey/journey_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vensilor::testing::DragSource;
using vensilor::testing::eventually;
using vensilor::testing::focus_main_window;
using vensilor::testing::glide;
using vensilor::testing::heard_drag;
using vensilor::testing::keys;
using vensilor::testing::listen_to_drags;
using vensilor::testing::press_on;
using vensilor::testing::run;
using vensilor::testing::visible_file_dialog;
namespace key = vensilor::testing::key;

constexpr int short_walk = 60;
constexpr char element_key[] = "element-6066-11e4-a52e-4f735466cecf";

// What would end the walk rather than take it further: out of the workspace, or out of the program.
std::vector<std::string> const kept_away = {"Sign out", "Restart to update"};
// What opens the desktop's file chooser, which the walk closes with Escape as a user would.
std::vector<std::string> const choosers = {"Add files", "Choose folder"};
// What the walk types when the focus is in a field: a Client's name in part, a year, a miss.
std::vector<std::string> const words = {"Harbour", "2024", "zq", "Ltd", "a"};

// The name a user would give a control: its label, else its text; a menu or dialog by its role.
constexpr char naming[] = R"js(
const naming = (e) => (e.getAttribute('aria-label') || (['menu', 'dialog'].includes(e.getAttribute('role')) && e.getAttribute('role'))
  || e.innerText || e.getAttribute('placeholder') || e.value
  || e.tagName.toLowerCase()).replace(/\s+/g, ' ').trim().slice(0, 80);
)js";

// Every error the page meets from now on: thrown and not caught, a promise rejected with no one
// to hear it, or written to the console (Vue writes there what a render threw).
constexpr char error_listeners[] = R"js(
if (window.__walk) return true;
const problems = [];
const told = (value) => {
  if (value instanceof Error) return `${value.name}: ${value.message} | ${String(value.stack).split('\n').slice(0, 3).join(' | ')}`;
  if (typeof value === 'string') return value;
  try { return JSON.stringify(value); } catch { return String(value); }
};
window.addEventListener('error', (event) => problems.push(`uncaught ${told(event.error ?? event.message)}`));
window.addEventListener('unhandledrejection', (event) => problems.push(`unhandled rejection: ${told(event.reason)}`));
for (const level of ['error', 'warn']) {
  const original = console[level].bind(console);
  console[level] = (...args) => {
    problems.push(`console.${level}: ${args.map(told).join(' ')}`);
    original(...args);
  };
}
window.__walk = { problems };
return true;
)js";

// The enabled controls that a pointer can reach now (nothing lies over their centre), with their
// names: those `arguments[1]` selects, else all.
constexpr char reachable_controls[] = R"js(
const [away, among] = arguments;
const all = among || 'button, a[href], input:not([type=hidden]), select, textarea, [role=option], [role=menuitem], '
  + '[role=menuitemcheckbox], [role=switch], [role=tab], [tabindex="0"]';
const reachable = (e) => {
  const r = e.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return false;
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;
  const hit = document.elementFromPoint(x, y);
  return !!hit && (hit === e || e.contains(hit));
};
return [...document.querySelectorAll(all)]
  .filter((e) => !e.disabled && e.getAttribute('aria-disabled') !== 'true' && reachable(e) && !away.includes(naming(e)))
  .map((e) => [e, naming(e)]);
)js";

constexpr char focused_name[] = R"js(
const e = document.activeElement;
if (!e || e === document.body) return { name: '', field: false };
const field = (e.tagName === 'INPUT' && ['text', 'search', 'url', ''].includes(e.getAttribute('type') ?? ''))
  || e.tagName === 'TEXTAREA';
return { name: naming(e), field };
)js";

// Nothing loads or moves: the controls the next step chooses from are the ones it will find.
constexpr char settled[] = R"js(
return !document.querySelector('.skeleton, [aria-label^="Loading"]')
  && document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);
)js";

// The errors since the last look, and what is wrong with the main area: gone, moved, holding no
// view or more than one, a view not across it or cut short, or with no heading in it.
// Beside the view the area may hold its alert lines, the drop overlay and floating pieces (menus,
// tips) or the layer they float in.
constexpr char inspection[] = R"js(
const start = arguments[0];
if (!window.__walk) return { problems: [], fault: 'the page loaded again: its error listeners are gone' };
const problems = window.__walk.problems.splice(0);
const main = document.getElementById('main');
if (!main) return { problems, fault: `the workspace is gone; the page shows: ${document.body.innerText.slice(0, 200)}` };
const box = main.getBoundingClientRect();
const near = (a, b) => Math.abs(a - b) <= 1;
const at = (r) => `(${Math.round(r.left)}, ${Math.round(r.top)}) ${Math.round(r.width)}×${Math.round(r.height)}`;
const named = (e) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className.trim()
  ? '.' + e.className.trim().split(/\s+/).slice(0, 3).join('.') : '');
const fault = (() => {
  if (!near(box.left, start.left) || !near(box.top, start.top) || !near(box.width, start.width) || !near(box.height, start.height))
    return `the main area moved from ${at(start)} to ${at(box)}`;
  const beside = '[role=alert], [data-test=drop-overlay], [data-floating-layer], [data-reka-popper-content-wrapper], [role=menu], '
    + '[role=tooltip], [data-hover-tip]';
  const views = [...main.children].filter((e) => !e.matches(beside));
  const one = views.length === 1 || (views.length === 2 && views[0].matches('.toolbar') && views[1].matches('.empty'));
  if (!one) return `the main area ${at(box)} holds ${views.length ? `[${views.map(named).join(', ')}]` : 'no view'}`;
  for (const view of views) {
    const r = view.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return `the view ${named(view)} has no size`;
    if (!near(r.left, box.left) || !near(r.right, box.right) || r.top < box.top - 1 || r.bottom > box.bottom + 1)
      return `the view ${named(view)} at ${at(r)} is not across the main area ${at(box)}`;
  }
  // A listing fills the area to its end; "Choose a Client" lies under its toolbar.
  const [first, second] = views.map((view) => view.getBoundingClientRect());
  if (!second && !near(first.bottom, box.bottom))
    return `the view ends at ${Math.round(first.bottom)}, above the main area's end at ${Math.round(box.bottom)}`;
  if (second && !near(second.top, first.bottom)) return `the view's parts lie apart: ${at(first)} and ${at(second)}`;
  const heading = views.map((view) => view.querySelector('h1')).find(Boolean);
  if (!heading) return `the view ${views.map(named).join(', ')} has no heading`;
  const h = heading.getBoundingClientRect();
  if (h.width < 1 || h.height < 1 || h.left < box.left - 1 || h.right > box.right + 1 || h.top < box.top - 1)
    return `the heading "${heading.innerText}" at ${at(h)} is not in the main area ${at(box)}`;
  return null;
})();
return { problems, fault };
)js";

class WalkJourney : public vensilor::testing::Journey<vensilor::testing::SignedInFixture> {
protected:
    static void SetUpTestSuite()
    {
        SignedInFixture::SetUpTestSuite();
        if (s_home.empty())
            return;
        suggest_documents_folder();
        // What the program opens on this computer (an editing copy, a folder shown) goes to a
        // program that only writes down what it was given: no other window takes the display.
        record_opened("opener", "opened-here.txt",
                      {"application/pdf", "text/plain", "text/csv", "inode/directory",
                       "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"});
    }

    struct Walk {
        std::uint32_t seed;
        int steps;
        std::mt19937 random;
        std::vector<std::string> done;

        std::size_t pick(std::size_t count) { return random() % count; }
        std::string replay() const
        {
            return "VENSILOR_WALK_SEED=" + std::to_string(seed) + " VENSILOR_WALK_STEPS=" + std::to_string(steps);
        }
    };

    static Walk chosen_walk()
    {
        char const* seed = std::getenv("VENSILOR_WALK_SEED");
        char const* steps = std::getenv("VENSILOR_WALK_STEPS");
        std::uint32_t const chosen
            = seed && *seed ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) : std::random_device{}();
        int const count = steps && *steps ? std::atoi(steps) : short_walk;
        return Walk{chosen, count, std::mt19937(chosen), {}};
    }

    static json with_naming(std::string const& body, json const& arguments = json::array())
    {
        return program().execute(naming + body, arguments);
    }

    // A click as the driver makes it on one of the reachable controls `among` selects (all when
    // empty); `kind` says in the list of steps what it was for.
    static std::string click_one(Walk& walk, std::string const& kind, std::string const& among = "")
    {
        json const found
            = with_naming(reachable_controls, json::array({kept_away, among.empty() ? json() : json(among)}));
        if (!found.is_array() || found.empty())
            return kind + ": nothing to click";
        json const& control = found[walk.pick(found.size())];
        std::string const name = control[1].get<std::string>();
        bool const clicked = program().click(control[0].value(element_key, ""));
        close_chooser_of(name);
        return kind + " \"" + name + "\"" + (clicked ? "" : " (the driver could not click it)");
    }

    // A row's menu, from its menu button or by a right click on the row.
    static std::string open_menu(Walk& walk)
    {
        json const found
            = with_naming(reachable_controls, json::array({kept_away, "[data-row-key], [data-test=row-menu-button]"}));
        if (!found.is_array() || found.empty())
            return "menu: no row to open one on";
        json const& row = found[walk.pick(found.size())];
        std::string const id = row[0].value(element_key, "");
        std::string const name = row[1].get<std::string>();
        if (program().execute("return arguments[0].matches('[data-test=row-menu-button]')", json::array({row[0]}))
            == true)
            return "menu: its button \"" + name + "\""
                + (program().click(id) ? "" : " (the driver could not click it)");
        json const actions
            = json::array({{{"type", "pointerMove"}, {"origin", {{element_key, id}}}, {"x", 0}, {"y", 0}},
                           {{"type", "pointerDown"}, {"button", 2}},
                           {{"type", "pointerUp"}, {"button", 2}}});
        json const answer = program().post("/actions",
                                           {{"actions",
                                             json::array({{{"type", "pointer"},
                                                           {"id", "mouse"},
                                                           {"parameters", {{"pointerType", "mouse"}}},
                                                           {"actions", actions}}})}});
        bool const made
            = !(answer.contains("value") && answer["value"].is_object() && answer["value"].contains("error"));
        return "menu: a right click on the row \"" + name.substr(0, 40) + "\""
            + (made ? "" : " (the driver could not make it)");
    }

    // A key on what has the focus. Enter and Space do not press what would end the walk; a Tab
    // goes instead.
    static std::string press(std::string const& pressed, std::string const& name, bool shift = false)
    {
        json const focus = with_naming(focused_name);
        std::string const on = focus.value("name", "");
        bool const presses = pressed == key::enter || pressed == key::space;
        if (presses && std::find(kept_away.begin(), kept_away.end(), on) != kept_away.end()) {
            keys(program(), {key::tab});
            return "Tab (not " + name + " on \"" + on + "\")";
        }
        bool const made = keys(program(), {pressed}, shift);
        if (presses)
            close_chooser_of(on);
        return name + " on \"" + on + "\"" + (made ? "" : " (the driver could not press it)");
    }

    // Letters into the field that has the focus; a Tab when no field has it.
    static std::string type_word(Walk& walk)
    {
        std::string const& word = words[walk.pick(words.size())];
        json const focus = with_naming(focused_name);
        if (focus.value("field", false) != true) {
            keys(program(), {key::tab});
            return "Tab (no field to type \"" + word + "\" into)";
        }
        std::vector<std::string> letters;
        for (char const letter : word)
            letters.emplace_back(1, letter);
        keys(program(), letters);
        return "typed \"" + word + "\" into \"" + focus.value("name", "") + "\"";
    }

    // The desktop's file chooser that the control opened, closed with Escape; the focus goes
    // back to the main window as the window manager gives it.
    static void close_chooser_of(std::string const& control)
    {
        bool const opens = std::find(choosers.begin(), choosers.end(), control) != choosers.end();
        std::optional<unsigned long> dialog;
        if (!eventually([&] { return (dialog = visible_file_dialog()).has_value(); },
                        std::chrono::seconds(opens ? 20 : 0)))
            return;
        run("xdotool windowfocus --sync " + std::to_string(*dialog) + " key Escape");
        EXPECT_TRUE(eventually([] { return !visible_file_dialog().has_value(); })) << "the file chooser stayed open";
        EXPECT_TRUE(focus_main_window(program()));
    }

    // A real drag from the source beside the window to a point of the main area, ended one of
    // three ways: back out of the window, cancelled with Escape, or dropped there and refused
    // (the source offers a kind of file that is never uploaded). Then the drop overlay is gone.
    std::string drag(Walk& walk, DragSource& source, int& ended, json const& area)
    {
        json const rect = program().get("/window/rect").value("value", json::object());
        int const from_x = rect.value("x", 0) + rect.value("width", 0) + 90;
        int const from_y = rect.value("y", 0) + 130;
        int const left = rect.value("x", 0) + area.value("left", 0) + 20;
        int const top = rect.value("y", 0) + area.value("top", 0) + 20;
        int const to_x = left + static_cast<int>(walk.pick(static_cast<std::size_t>(area.value("width", 41) - 40)));
        int const to_y = top + static_cast<int>(walk.pick(static_cast<std::size_t>(area.value("height", 41) - 40)));
        std::size_t const variant = walk.pick(3);
        std::string const over = "drag over " + vensilor::testing::at(to_x, to_y);
        std::size_t const skip = program().execute("return window.__drags.length").get<std::size_t>();
        if (!press_on(source, from_x, from_y)) {
            ADD_FAILURE() << "the drag could not start on the source";
            return over + " (could not start)";
        }
        glide(from_x, from_y, to_x, to_y);
        if (!heard_drag(program(), "over", skip, to_x, to_y)) {
            run("xdotool mouseup 1");
            ADD_FAILURE() << "the page never heard the drag over it";
            return over + " (not heard)";
        }
        std::string how;
        if (variant == 0) {
            glide(to_x, to_y, from_x, from_y);
            EXPECT_TRUE(heard_drag(program(), "leave", skip, from_x, from_y)) << "the page never heard the drag leave";
            run("xdotool mouseup 1");
            how = ", then out of the window";
        } else if (variant == 1) {
            run("xdotool key Escape");
            EXPECT_TRUE(heard_drag(program(), "leave", skip, to_x, to_y)) << "the page never heard the drag end";
            run("xdotool mouseup 1");
            how = ", cancelled with Escape";
        } else {
            run("xdotool mouseup 1");
            EXPECT_TRUE(heard_drag(program(), "drop", skip, to_x, to_y)) << "the page never heard the drop";
            how = ", dropped and refused";
        }
        EXPECT_TRUE(source.wait_ended(++ended, 20)) << "the drag never ended";
        EXPECT_TRUE(program().wait_for("return !document.querySelector('[data-test=drop-overlay]')", 20))
            << "the drop overlay stayed after the drag";
        return over + how;
    }

    std::string step(Walk& walk, DragSource& source, int& ended, json const& area)
    {
        struct Weighted {
            int weight;
            int kind;
        };
        static constexpr Weighted kinds[]
            = {{24, 0}, {12, 1}, {8, 2}, {10, 3}, {4, 4}, {8, 5}, {3, 6}, {8, 7}, {4, 8}, {4, 9}, {10, 10}};
        int total = 0;
        for (auto const& kind : kinds)
            total += kind.weight;
        int roll = static_cast<int>(walk.pick(static_cast<std::size_t>(total)));
        int kind = 0;
        for (auto const& weighted : kinds) {
            if (roll < weighted.weight) {
                kind = weighted.kind;
                break;
            }
            roll -= weighted.weight;
        }
        switch (kind) {
        case 0:
            return click_one(walk, "click");
        case 1:
            return click_one(walk, "view",
                             "[data-test=to-file], aside [role=option], [data-test=folder-row], "
                             "nav[aria-label=Folder] button, [data-test=account]");
        case 2:
            return open_menu(walk);
        case 3:
            return press(key::tab, "Tab");
        case 4:
            return press(key::tab, "Shift+Tab", true);
        case 5:
            return press(key::enter, "Enter");
        case 6:
            return press(key::space, "Space");
        case 7:
            return press(key::escape, "Escape");
        case 8:
            return walk.pick(2) ? press(key::arrow_down, "Down") : press(key::arrow_up, "Up");
        case 9:
            return type_word(walk);
        default:
            return drag(walk, source, ended, area);
        }
    }
};

TEST_F(WalkJourney, EachActionLeavesThePageWithoutErrorsAndTheMainViewWholeInPlace)
{
    Walk walk = chosen_walk();
    std::cout << "walk seed " << walk.seed << ", " << walk.steps << " steps (replay: " << walk.replay() << ")"
              << std::endl;
    RecordProperty("walk_seed", std::to_string(walk.seed));

    ASSERT_EQ(program().execute(error_listeners), true);
    ASSERT_TRUE(listen_to_drags(program()));
    ASSERT_TRUE(focus_main_window(program())) << "the main window could not take the focus";
    json const area
        = program().execute("const r = document.getElementById('main')?.getBoundingClientRect(); "
                            "return r ? { left: r.left, top: r.top, width: r.width, height: r.height } : null");
    ASSERT_TRUE(area.is_object()) << "the workspace has no main area";

    json const rect = program().get("/window/rect").value("value", json::object());
    int const source_x = rect.value("x", 0) + rect.value("width", 0) + 60;
    ASSERT_LT(source_x + 60, 1280) << "no room for the source beside the window";
    fs::path const refused = make_file("Walk archive.zip", 2'000);
    DragSource source(source_x, rect.value("y", 0) + 100, 60, {vensilor::testing::file_uri(refused)});
    ASSERT_TRUE(source.wait_shown(20));
    int ended = 0;

    for (int number = 1; number <= walk.steps; ++number) {
        program().wait_for(settled, 10);
        std::string const done = step(walk, source, ended, area);
        walk.done.push_back(std::to_string(number) + " " + done);
        // What the step changed is drawn.
        program().execute_async("const done = arguments[0]; "
                                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
        json const found = program().execute(inspection, json::array({area}));
        std::string fault = found.value("fault", json()).is_string() ? found["fault"].get<std::string>() : "";
        json const problems = found.value("problems", json::array());
        if (HasFailure() && fault.empty())
            fault = "the step itself failed";
        if (!fault.empty() || !problems.empty()) {
            screenshot("step-" + std::to_string(number));
            std::string steps;
            for (auto const& line : walk.done)
                steps += "\n  " + line;
            FAIL() << "walk seed " << walk.seed << " failed at step " << number << " of " << walk.steps << " ("
                   << walk.replay() << ")\n"
                   << (fault.empty() ? "" : "the main area: " + fault + "\n")
                   << (problems.empty() ? "" : "page errors: " + problems.dump(2) + "\n") << "steps:" << steps;
        }
    }
    // What the walk went through, by the first word of each step.
    std::map<std::string, int> made;
    for (auto const& line : walk.done) {
        auto const start = line.find(' ') + 1;
        ++made[line.substr(start, line.find_first_of(" :", start) - start)];
    }
    std::cout << "walk seed " << walk.seed << ": " << walk.steps << " steps, all clean:";
    for (auto const& [kind, count] : made)
        std::cout << " " << kind << " " << count;
    std::cout << std::endl;
}

} // namespace
