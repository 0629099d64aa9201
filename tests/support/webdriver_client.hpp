#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace vensilor::testing {

// Drives the real program through WebKitGTK's WebDriver: the driver starts the executable
// with automation allowed and hands its main window's web view to the session.
class WebDriverSession {
public:
    WebDriverSession(std::string const& program, std::vector<std::string> const& arguments);
    ~WebDriverSession();
    WebDriverSession(WebDriverSession const&) = delete;
    WebDriverSession& operator=(WebDriverSession const&) = delete;

    bool started() const { return !m_session.empty(); }
    std::string const& failure() const { return m_failure; }

    // Runs a function body in the page; `arguments` are its arguments.
    nlohmann::json execute(std::string const& body, nlohmann::json const& arguments = nlohmann::json::array());
    // Runs an asynchronous body whose last argument is the callback that ends it.
    nlohmann::json execute_async(std::string const& body, nlohmann::json const& arguments = nlohmann::json::array());
    nlohmann::json get(std::string const& path);
    nlohmann::json post(std::string const& path, nlohmann::json const& body);

    // Waits until the body returns true, for at most `seconds`.
    bool wait_for(std::string const& body, int seconds);

private:
    nlohmann::json request(std::string const& method, std::string const& path, std::string const& body);

    pid_t m_driver = -1;
    int m_port = 0;
    std::string m_session;
    std::string m_failure;
};

} // namespace vensilor::testing
