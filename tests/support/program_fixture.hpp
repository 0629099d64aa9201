#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/webdriver_client.hpp"

namespace vensilor::testing {

// One real program per test suite, started through WebDriver with automation allowed; each
// test begins once the page has mounted. Without a display the suite is skipped.
class ProgramFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        s_program = std::make_unique<WebDriverSession>(s_executable, std::vector<std::string>{"--automation"}, s_seat);
    }
    static void TearDownTestSuite() { s_program.reset(); }

    void SetUp() override
    {
        if (!s_program)
            GTEST_SKIP() << "needs a display (run through scripts/test)";
        ASSERT_TRUE(s_program->started()) << s_program->failure();
        ASSERT_TRUE(s_program->wait_for(
            "return document.readyState === 'complete' && document.getElementById('app').childElementCount > 0", 30))
            << "the page did not mount; it showed " << shown_page();
    }

    static WebDriverSession& program() { return *s_program; }

    // The page's alerts and its text, for a failure message.
    static std::string shown_page()
    {
        auto const alerts
            = s_program->execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText)");
        auto const text = s_program->execute("return document.body ? document.body.innerText : document.readyState");
        return "the alerts " + alerts.dump() + " and the text " + text.dump();
    }

    static inline std::unique_ptr<WebDriverSession> s_program;
    // A suite may run a copy, one it lets an update replace.
    static inline std::string s_executable = VENSILOR_BINARY_DIR "/vensilor";
    // It may run it as a terminal does, too.
    static inline WebDriverSession::Seat s_seat = WebDriverSession::Seat::OwnGroup;
};

} // namespace vensilor::testing
