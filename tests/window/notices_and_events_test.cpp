// The core's notices and events through the real program: the notice goes to the session's
// notification daemon (dunst in the test run) and its default action brings the hidden window
// back; events reach a listener of the real page.
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/program_fixture.hpp"
#include "support/shell_command.hpp"

namespace {

using nlohmann::json;

using vensilor::testing::eventually;
using vensilor::testing::run;

// Whether X shows a window titled "Vensilor", as the desktop sees it.
bool window_visible() { return vensilor::testing::visible_window().has_value(); }

// The notices in dunst's history (shown, then closed) with this summary.
json history_with_summary(std::string const& summary)
{
    json found = json::array();
    json history = json::parse(run("dunstctl history 2>/dev/null"), nullptr, false);
    if (!history.is_object() || !history.contains("data"))
        return found;
    for (auto const& group : history["data"])
        for (auto const& notice : group)
            if (notice.value("summary", json::object()).value("data", "") == summary)
                found.push_back(notice);
    return found;
}

// The Notify calls on the session bus as dbus-monitor writes them down, for what the daemon
// is handed before it looks anything up.
class NotifyCalls {
public:
    NotifyCalls()
        : m_file(std::filesystem::temp_directory_path() / ("vensilor-notify-" + std::to_string(::getpid())))
    {
        std::string const pid
            = run("dbus-monitor --session \"type='method_call',interface='org.freedesktop.Notifications',"
                  "member='Notify'\" > '"
                  + m_file.string() + "' 2>/dev/null & echo $!");
        m_pid = std::atoi(pid.c_str());
    }
    ~NotifyCalls()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        std::filesystem::remove(m_file);
    }
    NotifyCalls(NotifyCalls const&) = delete;
    NotifyCalls& operator=(NotifyCalls const&) = delete;

    // The monitor writes its first lines once it is on the bus.
    bool listening() const { return !text().empty(); }

    // The icon of the first call with this summary, or nothing yet.
    std::optional<std::string> icon_of(std::string const& summary) const
    {
        // Notify(app_name, replaces_id, app_icon, summary, ...)
        std::regex const call(
            R"re(member=Notify\n\s*string "[^"]*"\n\s*uint32 \d+\n\s*string "([^"]*)"\n\s*string "([^"]*)")re");
        std::string const all = text();
        for (std::sregex_iterator it(all.begin(), all.end(), call), end; it != end; ++it)
            if ((*it)[2] == summary)
                return (*it)[1];
        return std::nullopt;
    }

private:
    std::string text() const
    {
        std::ifstream in(m_file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path m_file;
    int m_pid = 0;
};

class NoticesAndEventsTest : public vensilor::testing::ProgramFixture {
protected:
    // Calls a command through the page's bridge: {"result": …} or {"error": …}.
    json invoke(std::string const& command, json const& args)
    {
        return s_program->execute_async(R"JS(
            const [command, args, done] = arguments;
            window.__vensilor.invoke(command, args).then((result) => done({ result }), (error) => done({ error }));
        )JS",
                                        {command, args});
    }
};

TEST_F(NoticesAndEventsTest, EventsFromATaskReachThePageListenerWithTheirPayload)
{
    // Each payload as the page receives it; the text is data, never script.
    std::string const tricky = "Start \"sign-in\" again'); window.__hit = 1; ('\n</script>\u00e9";
    json seen = s_program->execute_async(R"JS(
        const [tricky, done] = arguments;
        const got = [];
        const listening = [
            window.__vensilor.listen('desktop:changed', (payload) => got.push(['changed', payload])),
            window.__vensilor.listen('desktop:sign-in-failed', (payload) => got.push(['failed', payload])),
        ];
        Promise.all(listening).then(async () => {
            await window.__vensilor.invoke('automation_emit', { event: 'desktop:changed' });
            await window.__vensilor.invoke('automation_emit', { event: 'desktop:sign-in-failed', message: tricky });
            const refused = await window.__vensilor.invoke('automation_emit', { event: 'desktop changed' })
                .then(() => null, (error) => error);
            const wait = () => got.length >= 2 ? done({ got, refused, hit: window.__hit === 1 }) : setTimeout(wait, 20);
            wait();
        });
    )JS",
                                         {tricky});
    EXPECT_EQ(seen["got"], json::array({json::array({"changed", nullptr}), json::array({"failed", tricky})}));
    EXPECT_EQ(seen["refused"], "The event name is invalid");
    EXPECT_FALSE(seen["hit"].get<bool>());
}

TEST_F(NoticesAndEventsTest, NoticeGoesToTheDaemonAndItsDefaultActionShowsTheHiddenWindow)
{
    ASSERT_TRUE(eventually(window_visible)) << "the window never showed";
    ASSERT_EQ(invoke("automation_hide", json::object()), json({{"result", nullptr}}));
    ASSERT_TRUE(eventually([] { return !window_visible(); })) << "the window did not hide";

    run("dunstctl close-all; dunstctl history-clear");
    NotifyCalls calls;
    ASSERT_TRUE(eventually([&] { return calls.listening(); })) << "dbus-monitor did not start";
    std::string const title = "Vensilor is still running";
    std::string const body = "Uploads & <b>edits</b> keep saving.";
    ASSERT_EQ(invoke("automation_notify", {{"title", title}, {"body", body}}), json({{"result", nullptr}}));
    ASSERT_TRUE(eventually([] { return run("dunstctl count displayed").starts_with("1"); }))
        << "the daemon shows no notice";
    EXPECT_FALSE(window_visible()) << "showing a notice must not bring the window back";

    run("dunstctl action 0");
    EXPECT_TRUE(eventually(window_visible)) << "the default action did not show the window";
    run("dunstctl close-all"); // into the history, where the daemon tells what it was given

    ASSERT_TRUE(eventually([&] { return !history_with_summary(title).empty(); }));
    json notice = history_with_summary(title).at(0);
    EXPECT_EQ(notice["appname"]["data"], "Vensilor");
    // The icon by the name scripts/install gives it in the icon theme.
    ASSERT_TRUE(eventually([&] { return calls.icon_of(title).has_value(); }));
    EXPECT_EQ(calls.icon_of(title), "com.vensilor.desktop");
    // The body reached the daemon as text: its markup-like part was escaped, not applied.
    EXPECT_EQ(notice["body"]["data"], "Uploads &amp; &lt;b&gt;edits&lt;/b&gt; keep saving.") << notice.dump();
}

} // namespace
