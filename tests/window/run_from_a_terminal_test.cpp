// The program run from a terminal, as the demo runs it: in the session, the process group and
// on the terminal (a pseudo-terminal the test holds) of the driver that starts it. What it opens
// through the desktop's handlers, the browser at sign-in and the program of an editing copy, is
// the user's: Ctrl-C in that terminal and its hang-up end the program and leave them running.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/shell_command.hpp"
#include "support/signed_in_fixture.hpp"
#include "support/staying_handlers.hpp"

namespace {

namespace fs = std::filesystem;
using vensilor::testing::eventually;
using vensilor::testing::Placement;
using vensilor::testing::StayingHandlers;
using vensilor::testing::WebDriverSession;

constexpr char client_name[] = "Harbour Street Bakery Ltd";
constexpr char folder_name[] = "2024 Year-end";
constexpr char notes_name[] = "Notes for Dana.txt";

class RunFromATerminalTest : public vensilor::testing::WorkspaceDesktopFixture {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY") || !prepare_desktop())
            return;
        // The browser signs in as the fixture's does; then it stays, as the editor does.
        s_handlers = std::make_unique<StayingHandlers>(fs::path(s_home) / "stand-ins");
        make_default("vensilor-test-browser.desktop", "Test browser",
                     s_handlers->script("browser", browser_lines()).string() + " %u", {"x-scheme-handler/https"});
        make_default("vensilor-test-editor.desktop", "Test editor", s_handlers->script("editor").string() + " %f",
                     {"text/plain"});
        s_seat = WebDriverSession::Seat::OwnTerminal;
        ProgramFixture::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        s_handlers.reset();
        WorkspaceDesktopFixture::TearDownTestSuite();
        s_seat = WebDriverSession::Seat::OwnGroup;
    }

    // The program that the driver started.
    static std::optional<Placement> program_placement()
    {
        for (auto const& child : vensilor::testing::children_of(program().group())) {
            std::error_code error;
            if (fs::read_symlink("/proc/" + std::to_string(child.pid) + "/exe", error) == fs::path(s_executable))
                return child;
        }
        return std::nullopt;
    }

    static bool press(std::string const& xpath)
    {
        std::string const found = program().element(xpath);
        return !found.empty() && program().click(found);
    }

    static nlohmann::json alerts()
    {
        return program().execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText)");
    }

    static inline std::unique_ptr<StayingHandlers> s_handlers;
};

TEST_F(RunFromATerminalTest, WhatItOpenedOutlivesCtrlCAndTheHangUpOfItsTerminal)
{
    pid_t const group = program().group();
    auto const started = program_placement();
    ASSERT_TRUE(started) << "no program under the driver";
    ASSERT_TRUE(started->session == group && started->group == group && started->terminal != 0)
        << "the program is not on the terminal: session " << started->session << ", group " << started->group
        << ", terminal " << started->terminal << ", the driver " << group;

    // Signed in through the browser, then a server file opened for editing.
    ASSERT_EQ(press_sign_in(), "");
    ASSERT_TRUE(eventually([] { return signed_in().has_value(); }, std::chrono::seconds(60)))
        << "not signed in; the browser opened: " << ::testing::PrintToString(lines(fs::path(s_home) / "opened.txt"));
    ASSERT_TRUE(press("//aside//button[.//span[normalize-space()='" + std::string(client_name) + "']]"));
    ASSERT_TRUE(
        press("//button[@data-test='folder-row'][.//span[normalize-space()='" + std::string(folder_name) + "']]"));
    ASSERT_TRUE(press("//div[@data-test='file-row']//button[normalize-space()='" + std::string(notes_name) + "']"));
    ASSERT_TRUE(s_handlers->started(2, std::chrono::seconds(30)))
        << "started: " << s_handlers->starts().size() << "; the page says: " << alerts();
    std::set<std::string> roles;
    for (auto const& handler : s_handlers->starts())
        roles.insert(handler.role);
    EXPECT_EQ(roles, (std::set<std::string>{"browser", "editor"}));
    for (auto const& handler : s_handlers->starts()) {
        ASSERT_TRUE(handler.placement) << handler.role;
        EXPECT_TRUE(handler.placement->on_its_own())
            << handler.role << " is not on its own: " << handler.placement->text() << "; the program's group is "
            << group;
    }

    // Ctrl-C in the terminal and its hang-up reach the program's process group; then the
    // terminal goes.
    ASSERT_EQ(::kill(-group, SIGINT), 0);
    ::kill(-group, SIGHUP);
    program().close_terminal();
    EXPECT_TRUE(eventually([&] { return vensilor::testing::has_ended(started->pid); })) << "the program runs on";
    for (auto const& handler : s_handlers->starts())
        EXPECT_TRUE(s_handlers->answers(handler.placement->pid)) << handler.role << " ended with the program";
}

} // namespace
