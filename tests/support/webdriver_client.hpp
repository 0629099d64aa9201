#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace vensilor::testing {

// Drives the real program through WebKitGTK's WebDriver: the driver starts the executable
// with automation allowed and hands its main window's web view to the session.
class WebDriverSession {
public:
    // Where the driver, and so the program it starts, runs: in a process group of its own, or
    // as a program run in a terminal is, the leader of a session of its own whose controlling
    // terminal is a pseudo-terminal that the session holds.
    enum class Seat { OwnGroup, OwnTerminal };

    WebDriverSession(std::string const& program, std::vector<std::string> const& arguments, Seat seat = Seat::OwnGroup);
    ~WebDriverSession();
    WebDriverSession(WebDriverSession const&) = delete;
    WebDriverSession& operator=(WebDriverSession const&) = delete;

    bool started() const { return !m_session.empty(); }
    std::string const& failure() const { return m_failure; }

    // The process group of the driver and the program, which is the driver's id.
    pid_t group() const { return m_driver; }
    // The terminal goes as when its window is closed: what the driver and the program write
    // there is no longer read, and its side of the pseudo-terminal is closed.
    void close_terminal();

    // Runs a function body in the page; `arguments` are its arguments.
    nlohmann::json execute(std::string const& body, nlohmann::json const& arguments = nlohmann::json::array());
    // Runs an asynchronous body whose last argument is the callback that ends it.
    nlohmann::json execute_async(std::string const& body, nlohmann::json const& arguments = nlohmann::json::array());
    nlohmann::json get(std::string const& path);
    nlohmann::json post(std::string const& path, nlohmann::json const& body);

    // Waits until the body returns true, for at most `seconds`.
    bool wait_for(std::string const& body, int seconds);

    // The element an XPath expression finds, waiting at most `seconds` for it to be there;
    // empty when it never is.
    std::string element(std::string const& xpath, int seconds = 20);
    // A click of the element's centre, as the driver makes it: scrolled into view and checked
    // that nothing covers it. Whether the driver made it.
    bool click(std::string const& element);
    // Key input into the element, after focusing it; `clear` empties an editable one first.
    bool type(std::string const& element, std::string const& text);
    bool clear(std::string const& element);

private:
    static bool succeeded(nlohmann::json const& answer);
    nlohmann::json request(std::string const& method, std::string const& path, std::string const& body);

    pid_t m_driver = -1;
    // The pseudo-terminal's side that the session holds, and the thread that reads what is
    // written to the terminal so that no writer waits on a full one.
    int m_terminal = -1;
    std::atomic<bool> m_reading{false};
    std::thread m_reader;
    int m_port = 0;
    std::string m_session;
    std::string m_failure;
};

} // namespace vensilor::testing
