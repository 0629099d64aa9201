// The keyboard alone, in the real window: after each action the focus is on what the user acts
// on next, with its ring drawn, also when the window comes back from a native dialog or another
// program; and the accessibility checker finds nothing of moderate impact or more in any state
// or dialog on the way.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journey/journey_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vensilor::devservice::FaultAction;
using vensilor::devservice::FaultScript;
using vensilor::devservice::HostKind;
using vensilor::testing::eventually;
using vensilor::testing::focus_main_window;
using vensilor::testing::journey_client;
using vensilor::testing::keys;
using vensilor::testing::quoted;
using vensilor::testing::read_text;
using vensilor::testing::run;
using vensilor::testing::visible_windows;
using vensilor::testing::key::enter;
using vensilor::testing::key::escape;
using vensilor::testing::key::tab;

// The focused element as assistive technology names it, roughly: its role, its accessible name,
// whether its ring is drawn, and whether the window has the focus at all.
constexpr char focused_script[] = R"js(
const e = document.activeElement;
if (!e || e === document.body || e === document.documentElement) return null;
const tags = { BUTTON: 'button', A: 'link', H1: 'heading', H2: 'heading', MAIN: 'main', SELECT: 'combobox' };
const role = e.getAttribute('role')
  || (e.tagName === 'INPUT' ? (e.type === 'search' ? 'searchbox' : 'textbox') : tags[e.tagName] || e.tagName.toLowerCase());
const spoken = (node) => node instanceof Element
  ? (node.getAttribute('aria-hidden') === 'true' ? '' : [...node.childNodes].map(spoken).join(' '))
  : node.nodeType === Node.TEXT_NODE ? node.textContent : '';
const text = (ids) => ids.split(/\s+/).map((id) => spoken(document.getElementById(id) ?? document.createElement('i'))).join(' ');
const name = e.getAttribute('aria-label')
  || (e.getAttribute('aria-labelledby') ? text(e.getAttribute('aria-labelledby')) : '')
  || (e.labels && e.labels.length ? spoken(e.labels[0]) : '')
  || spoken(e);
return { role, name: name.replace(/\s+/g, ' ').trim(), ring: e.matches(':focus-visible'), window: document.hasFocus() };
)js";

struct Focus {
    std::string role;
    std::string name;
    bool ring = false;

    friend std::ostream& operator<<(std::ostream& out, Focus const& focus)
    {
        return out << focus.role << " \"" << focus.name << "\"" << (focus.ring ? "" : " (no ring)");
    }
};

using vensilor::testing::WebDriverSession;

// The focus leaves for another program's window and comes back, as a window manager moves it.
bool away_and_back(WebDriverSession& page)
{
    std::string const pid = run("xmessage -geometry +900+600 'Another program' >/dev/null 2>&1 & echo $!");
    bool const away = eventually([&] {
        auto const other = visible_windows("--name '^xmessage$'");
        if (other.empty())
            return false;
        run("xdotool windowfocus " + std::to_string(other.front()) + " 2>/dev/null");
        return page.execute("return !document.hasFocus()") == true;
    });
    run("kill " + pid.substr(0, pid.find('\n')) + " 2>/dev/null");
    return away && focus_main_window(page);
}

bool type(WebDriverSession& page, std::string const& text)
{
    std::vector<std::string> letters;
    for (char letter : text)
        letters.emplace_back(1, letter);
    return keys(page, letters);
}

std::optional<Focus> focused(WebDriverSession& page)
{
    json const found = page.execute(focused_script);
    if (!found.is_object())
        return std::nullopt;
    return Focus{found.value("role", ""), found.value("name", ""), found.value("ring", false)};
}

// Waits until the element of that role and name holds the focus with its ring drawn.
::testing::AssertionResult focus_is(WebDriverSession& page, std::string const& role, std::string const& name)
{
    std::optional<Focus> now;
    bool const there = eventually(
        [&] {
            now = focused(page);
            return now && now->role == role && now->name == name && now->ring;
        },
        std::chrono::seconds(20));
    if (there)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "wanted the focus on " << role << " \"" << name << "\", it is on ";
    if (now)
        failure << *now;
    else
        failure << "the document";
    return failure;
}

// Presses Tab (or Shift+Tab) until that element has the focus; every stop on the way shows its
// ring.
::testing::AssertionResult tab_to(WebDriverSession& page, std::string const& role, std::string const& name,
                                  bool back = false)
{
    std::vector<std::string> passed;
    for (int i = 0; i < 60; ++i) {
        if (!keys(page, {tab}, back))
            return ::testing::AssertionFailure() << "the key could not be pressed";
        auto const now = focused(page);
        if (!now)
            continue;
        if (!now->ring)
            return ::testing::AssertionFailure() << "no ring on " << *now;
        if (now->role == role && now->name == name)
            return ::testing::AssertionSuccess();
        passed.push_back(now->role + " " + now->name);
    }
    return ::testing::AssertionFailure() << "Tab never reached " << role << " \"" << name << "\"; it passed "
                                         << ::testing::PrintToString(passed);
}

// The checker's findings of moderate impact or more on what the window shows now, one line each.
std::vector<std::string> accessibility_problems(WebDriverSession& page, std::string const& state)
{
    static std::string const checker = read_text(VENSILOR_SOURCE_DIR "/page/node_modules/axe-core/axe.min.js");
    if (checker.empty())
        return {"the accessibility checker is not installed (scripts/bootstrap)"};
    if (page.execute("return typeof window.axe === 'object'") != true)
        page.execute(checker + "\nreturn true");
    // What is still fading in would be measured half drawn. A loaded machine draws slowly.
    if (!page.wait_for("return document.getAnimations().every((a) => a.playState !== 'running' "
                       "|| a.effect?.getTiming().iterations === Infinity)",
                       60))
        return {state + ": still animating after 60 s, so not measured"};
    json const found = page.execute_async(R"js(
const done = arguments[arguments.length - 1];
window.axe.run(document, { resultTypes: ['violations'] }).then((result) => done(result.violations
  .filter((v) => ['moderate', 'serious', 'critical'].includes(v.impact))
  .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}) at ${n.target.join(' ')}: ${n.failureSummary}`))),
  (error) => done([`the checker failed: ${error}`]));
)js");
    std::vector<std::string> problems;
    if (!found.is_array())
        problems.push_back(state + ": the checker gave no answer: " + found.dump());
    else
        for (auto const& line : found)
            problems.push_back(state + ": " + line.get<std::string>());
    return problems;
}

template <typename Base>
class Keyboard : public vensilor::testing::Journey<Base> {
protected:
    void SetUp() override
    {
        vensilor::testing::Journey<Base>::SetUp();
        if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped())
            return;
        ASSERT_TRUE(focus_main_window(Base::program())) << "the main window could not take the focus";
    }

    // Each state is checked where it stands; the findings of all are reported together.
    void check(std::string const& state)
    {
        this->screenshot(state);
        auto const found = accessibility_problems(Base::program(), state);
        m_problems.insert(m_problems.end(), found.begin(), found.end());
    }

    std::vector<std::string> m_problems;
};

class KeyboardJourney : public Keyboard<vensilor::testing::SignedInFixture> {
protected:
    static void SetUpTestSuite()
    {
        SignedInFixture::SetUpTestSuite();
        if (s_home.empty())
            return;
        suggest_documents_folder();
        record_edited_text();
    }

    static void add_fault(std::string const& path, int status, int delay_seconds = 0)
    {
        FaultScript fault;
        fault.method = "POST";
        fault.host = HostKind::workspace;
        fault.path = path;
        if (delay_seconds > 0) {
            fault.action = FaultAction::delay;
            fault.delay = std::chrono::seconds(delay_seconds);
        } else {
            fault.status = status;
            fault.body = R"({"code":"invalid","message":"Refused by a fault script"})";
            fault.headers = {{"Content-Type", "application/json"}};
        }
        s_service->add_fault(fault);
    }

    // Answers the file dialog that "Add files" opened with one file, typed into its location
    // field, and waits for it to close.
    static bool answer_file_dialog(fs::path const& file)
    {
        std::optional<unsigned long> dialog;
        if (!eventually([&] { return (dialog = vensilor::testing::visible_file_dialog()).has_value(); }))
            return false;
        std::string const window = std::to_string(*dialog);
        for (int attempt = 0; attempt < 3; ++attempt) {
            run("xdotool windowfocus --sync " + window + " key ctrl+l sleep 0.3 type --delay 10 "
                + quoted(file.string()));
            run("xdotool windowfocus --sync " + window + " key Return");
            if (eventually([&] { return !vensilor::testing::visible_file_dialog().has_value(); },
                           std::chrono::seconds(8)))
                return true;
        }
        return false;
    }
};

class KeyboardSignIn : public Keyboard<vensilor::testing::WorkspaceDesktopFixture> { };

TEST_F(KeyboardJourney, FocusFollowsTheUserThroughTheWorkspace)
{
    auto& page = program();
    std::string const client = journey_client;

    // The sidebar is passed by one key: the first stop of the page skips to what the main area shows.
    program().execute("document.activeElement?.blur()");
    ASSERT_TRUE(tab_to(page, "button", "Skip to main content"));
    ASSERT_TRUE(keys(page, {enter}));
    EXPECT_TRUE(focus_is(page, "heading", "Choose a Client"));
    check("no-client-chosen");

    // "Find a Client": its clear button is a stop of its own, and Enter opens the one Client left.
    ASSERT_TRUE(tab_to(page, "searchbox", "Find a Client", true));
    ASSERT_TRUE(type(page, "Harbour"));
    ASSERT_TRUE(tab_to(page, "button", "Clear search"));
    ASSERT_TRUE(tab_to(page, "searchbox", "Find a Client", true));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_FALSE(program().element("//main//h1[normalize-space()='" + client + "']", 30).empty())
        << "Enter did not open " << client;
    check("client-files");

    // Into a folder: the focus goes to its first row.
    ASSERT_TRUE(tab_to(page, "button", "2024 Year-end"));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_FALSE(program().element("//main//h1[normalize-space()='2024 Year-end']").empty());
    EXPECT_TRUE(focus_is(page, "button", "Bank statements"));

    // The file dialog of "Add files" closes: the focus, and its ring, are back on the button.
    fs::path const refused = make_file("Bank letter.pdf", 90'000);
    add_fault("/api/v1/clients/*/uploads", 422);
    ASSERT_TRUE(tab_to(page, "button", "Add files", true));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_TRUE(answer_file_dialog(refused)) << "the file dialog could not be answered";
    ASSERT_TRUE(focus_main_window(page));
    EXPECT_TRUE(focus_is(page, "button", "Add files"));

    // Retry on the refused upload: the focus stays in its row, on what the row still offers. The
    // service holds the retried upload, so that the row is still there to look at.
    std::string const name = refused.filename().string();
    ASSERT_TRUE(eventually([&] { return arriving_shows(name, "Upload failed"); }, std::chrono::seconds(60)))
        << "the upload did not fail; the page says: " << alerts();
    check("failed-upload");
    add_fault("/api/v1/clients/*/uploads", 0, 30);
    ASSERT_TRUE(tab_to(page, "button", "Retry " + name));
    ASSERT_TRUE(keys(page, {enter}));
    EXPECT_TRUE(focus_is(page, "button", "Cancel " + name));

    // Cancel: the row goes away, and the focus goes to the row after it.
    ASSERT_TRUE(keys(page, {enter}));
    EXPECT_TRUE(eventually([&] { return !shown(arriving_row(name)); }, std::chrono::seconds(90)))
        << "the cancelled upload is still listed";
    json const after = page.execute("return document.querySelector('[data-test=file-row] button')?.innerText.trim()");
    ASSERT_TRUE(after.is_string()) << "the folder lists no file";
    EXPECT_TRUE(focus_is(page, "button", after.get<std::string>()));

    // Opened on this computer, then back from the other program: the focus is still on its name.
    ASSERT_TRUE(tab_to(page, "button", "Notes for Dana.txt"));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_TRUE(eventually([&] { return !lines(fs::path(s_home) / "edited.txt").empty(); }, std::chrono::seconds(30)))
        << "the file did not open; the page says: " << alerts();
    ASSERT_TRUE(program().wait_for("return document.body.innerText.includes('Notes for Dana.txt is open.')", 30));
    ASSERT_TRUE(away_and_back(page));
    EXPECT_TRUE(focus_is(page, "button", "Notes for Dana.txt"));
    check("file-open-here");

    // The settings: "Watch" on the suggestion moves the focus with the folder to its new row.
    ASSERT_TRUE(tab_to(page, "button", "Dana Whitfield Settings"));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_FALSE(program().element("//*[@data-test='watch-suggestion']").empty()) << "no folder is suggested";
    check("settings");
    ASSERT_TRUE(tab_to(page, "button", "Watch"));
    ASSERT_TRUE(keys(page, {enter}));
    EXPECT_TRUE(focus_is(page, "button", "Stop watching"));
    EXPECT_TRUE(program().wait_for("return document.activeElement.closest('[data-test=watched-folder]')"
                                   "?.innerText.includes('Vensilor Print') === true",
                                   20));
    ASSERT_TRUE(keys(page, {escape}));
    EXPECT_TRUE(focus_is(page, "button", "Dana Whitfield Settings"));

    // A PDF saved into the watched folder, filed from "To file".
    fs::path const print = fs::path(s_home) / "Documents" / "Vensilor Print";
    std::string const pdf = "Harbour Street stock count.pdf";
    {
        std::ofstream out(print / pdf, std::ios::binary);
        out << "%PDF-1.7\n" << std::string(30'000, 'p') << "\n%%EOF\n";
    }
    ASSERT_TRUE(program().wait_for("return document.querySelector('[data-test=to-file]').innerText.includes('1')", 60))
        << "the PDF was not found";
    ASSERT_TRUE(tab_to(page, "button", "To file 1", true));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_TRUE(program().wait_for("return [...document.querySelectorAll('[data-test=suggested]')].some((e) => "
                                   "e.innerText.trim() === '"
                                       + client + "')",
                                   60))
        << "the PDF was not listed with its Client; the page says: " << alerts();
    check("to-file");
    ASSERT_TRUE(tab_to(page, "button", "File " + pdf));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_FALSE(program().element("//*[@data-test='chosen-client']").empty());
    check("filing-dialog");

    // Into a folder in the dialog: the focus goes to the folder's first row, not to its ×.
    ASSERT_TRUE(tab_to(page, "button", "2024 Year-end"));
    ASSERT_TRUE(keys(page, {enter}));
    EXPECT_TRUE(focus_is(page, "button", "Bank statements"));

    // Filed: the dialog closes, the file leaves the list, and the focus goes to the list's heading.
    ASSERT_TRUE(tab_to(page, "button", "File to 2024 Year-end"));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_TRUE(program().wait_for("return !document.querySelector('[data-test=dialog]')", 30));
    EXPECT_TRUE(eventually([&] { return fs::is_regular_file(print / "Filed" / pdf); }, std::chrono::seconds(60)))
        << "not filed; the page says: " << alerts();
    EXPECT_TRUE(focus_is(page, "heading", "To file"));
    check("filed");

    EXPECT_EQ(m_problems, std::vector<std::string>{});
}

// Signed out: "Use a different workspace" gives its field the focus, and a refused sign-in is
// named by the field it came from.
TEST_F(KeyboardSignIn, TheWorkspaceFieldTakesTheFocusAndNamesItsError)
{
    auto& page = program();
    ASSERT_FALSE(page.element("//h1[normalize-space()='Sign in to Vensilor']", 30).empty());
    check("sign-in");
    page.execute("document.activeElement?.blur()");
    ASSERT_TRUE(tab_to(page, "button", "Use a different workspace"));
    ASSERT_TRUE(keys(page, {enter}));
    EXPECT_TRUE(focus_is(page, "textbox", "Workspace URL"));

    // Only an HTTPS address is a workspace: the sign-in is refused.
    ASSERT_TRUE(page.execute("document.getElementById('workspace-url').select(); return true") == true);
    ASSERT_TRUE(type(page, "http://example.com"));
    ASSERT_TRUE(keys(page, {enter}));
    ASSERT_TRUE(
        page.wait_for("return document.getElementById('workspace-url').getAttribute('aria-invalid') === 'true'", 20))
        << "the field does not say it is invalid";
    EXPECT_EQ(page.execute("const id = document.getElementById('workspace-url').getAttribute('aria-describedby'); "
                           "return document.getElementById(id)?.innerText.trim() ?? null"),
              "The sign-in page could not open. Try again.");
    EXPECT_TRUE(focus_is(page, "textbox", "Workspace URL"));
    check("sign-in-refused");
    EXPECT_EQ(m_problems, std::vector<std::string>{});
}

} // namespace
