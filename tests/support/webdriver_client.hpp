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
    WebDriverSession(const std::string& program, const std::vector<std::string>& arguments);
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    bool started() const { return !m_session.empty(); }
    const std::string& failure() const { return m_failure; }

    // Runs a function body in the page; `arguments` are its arguments.
    nlohmann::json execute(const std::string& body, const nlohmann::json& arguments = nlohmann::json::array());
    // Runs an asynchronous body whose last argument is the callback that ends it.
    nlohmann::json execute_async(const std::string& body, const nlohmann::json& arguments = nlohmann::json::array());
    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path, const nlohmann::json& body);

    // Waits until the body returns true, for at most `seconds`.
    bool wait_for(const std::string& body, int seconds);

private:
    nlohmann::json request(const std::string& method, const std::string& path, const std::string& body);

    pid_t m_driver = -1;
    int m_port = 0;
    std::string m_session;
    std::string m_failure;
};

} // namespace vensilor::testing
