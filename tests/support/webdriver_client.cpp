/*
 * Starts a WebDriver process on a loopback port, opens one session in it for the program under
 * test and turns each call into a blocking HTTP request with a JSON answer. The constructor picks
 * the port, starts the driver, polls until it is ready and then asks for the session; a step that
 * fails leaves m_session empty and the reason in m_failure. Page calls go through get or post to
 * request, which need that session id. The destructor ends the session first, then the process
 * group, then the terminal.
 */
#include "support/webdriver_client.hpp"

#include <chrono>
#include <csignal>
#include <thread>

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vensilor::testing {
namespace {

using nlohmann::json;

// Port 0, left by the zeroed address, makes the kernel choose a free one, which getsockname reads
// back. The socket is closed so that the driver can bind the port itself.
int free_loopback_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Curl takes any count other than the full one as a failed write and ends the transfer.
size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

} // namespace

WebDriverSession::WebDriverSession(std::string const& program, std::vector<std::string> const& arguments, Seat seat)
{
    m_port = free_loopback_port();
    std::string port_option = "--port=" + std::to_string(m_port);
    std::string driver = "WebKitWebDriver";
    char* argv[] = {driver.data(), port_option.data(), nullptr};
    // The driver and the program it starts share a process group of their own, so that the
    // end of the test can end both, whatever state they are in.
    if (seat == Seat::OwnTerminal) {
        // The child leads a new session, so its process group has its own id, as the kill of
        // -m_driver needs.
        m_driver = forkpty(&m_terminal, nullptr, nullptr, nullptr);
        if (m_driver == 0) {
            execvp(argv[0], argv);
            // Without the exec the child is still a copy of the test and must not run its exit
            // handlers. The parent has a valid id even then, so this failure shows as a driver
            // that never became ready.
            _exit(127);
        }
        if (m_driver > 0) {
            m_reading = true;
            m_reader = std::thread([this] {
                char chunk[4096];
                while (m_reading) {
                    // The timeout lets the thread see m_reading turn false within about 100 ms,
                    // even when nothing is written.
                    pollfd ready{m_terminal, POLLIN, 0};
                    if (poll(&ready, 1, 100) > 0 && read(m_terminal, chunk, sizeof chunk) <= 0)
                        break; // nothing has the terminal open any more
                }
            });
        }
    } else {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 stands for the child's own id.
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&m_driver, "WebKitWebDriver", nullptr, &attributes, argv, environ) != 0)
            m_driver = -1;
        posix_spawnattr_destroy(&attributes);
    }
    if (m_driver <= 0) {
        m_driver = -1;
        m_failure = "WebKitWebDriver could not be started";
        return;
    }
    bool ready = false;
    // Up to 100 tries with 100 ms between them, so about 10 seconds when connections are refused
    // at once. A refused one gives an empty object, which the defaults turn into false.
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = get("/status").value("value", json::object()).value("ready", false);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready) {
        m_failure = "WebKitWebDriver did not become ready";
        return;
    }
    // A braced list becomes a JSON object only when each of its elements is a pair that starts
    // with a string, hence the doubled braces around single keys.
    json capabilities
        = {{"capabilities",
            {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", arguments}}}}}}}};
    json answer = request("POST", "/session", capabilities.dump());
    m_session = answer.value("value", json::object()).value("sessionId", "");
    if (m_session.empty())
        m_failure = "no session: " + answer.dump();
}

WebDriverSession::~WebDriverSession()
{
    if (!m_session.empty())
        request("DELETE", "/session/" + m_session, "");
    if (m_driver > 0) {
        kill(-m_driver, SIGTERM);
        // waitpid gives 0 while the driver still runs, so it has about 5 seconds to end by itself.
        // The SIGKILL after that goes to the group and also reaches a program that outlived its
        // driver.
        for (int i = 0; i < 50 && waitpid(m_driver, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(-m_driver, SIGKILL);
        waitpid(m_driver, nullptr, 0);
    }
    close_terminal();
}

// The thread uses the descriptor, so it is joined before the close. A second call, as from the
// destructor, finds nothing left to do.
void WebDriverSession::close_terminal()
{
    m_reading = false;
    if (m_reader.joinable())
        m_reader.join();
    if (m_terminal >= 0)
        close(m_terminal);
    m_terminal = -1;
}

json WebDriverSession::execute(std::string const& body, json const& arguments)
{
    return post("/execute/sync", {{"script", body}, {"args", arguments}}).value("value", json());
}

json WebDriverSession::execute_async(std::string const& body, json const& arguments)
{
    return post("/execute/async", {{"script", body}, {"args", arguments}}).value("value", json());
}

json WebDriverSession::get(std::string const& path)
{
    // The status belongs to the driver and is asked before a session exists; "/window/rect"
    // becomes "/session/<id>/window/rect".
    const std::string full = path == "/status" ? path : "/session/" + m_session + path;
    return request("GET", full, "");
}

json WebDriverSession::post(std::string const& path, json const& body)
{
    return request("POST", "/session/" + m_session + path, body.dump());
}

bool WebDriverSession::wait_for(std::string const& body, int seconds)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Only a JSON true ends the wait: 1, a text or an error object is tried again.
        if (execute(body) == true)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string WebDriverSession::element(std::string const& xpath, int seconds)
{
    std::string found;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Looks at least once, even with 0 seconds. An answer without an element lacks the key below
    // and leaves the id empty.
    do {
        json const answer = post("/element", {{"using", "xpath"}, {"value", xpath}});
        found = answer.value("value", json::object()).value("element-6066-11e4-a52e-4f735466cecf", "");
        if (found.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (found.empty() && std::chrono::steady_clock::now() < deadline);
    return found;
}

bool WebDriverSession::click(std::string const& element)
{
    return succeeded(post("/element/" + element + "/click", json::object()));
}

bool WebDriverSession::type(std::string const& element, std::string const& text)
{
    return succeeded(post("/element/" + element + "/value", {{"text", text}}));
}

bool WebDriverSession::clear(std::string const& element)
{
    return succeeded(post("/element/" + element + "/clear", json::object()));
}

// A command's answer is an error when its value names one.
bool WebDriverSession::succeeded(json const& answer)
{
    // A failed transfer gives an empty object and unreadable text a discarded value; both count as
    // failure, while a null value is success.
    if (!answer.is_object() || !answer.contains("value"))
        return false;
    json const& value = answer["value"];
    return !(value.is_object() && value.contains("error"));
}

json WebDriverSession::request(std::string const& method, std::string const& path, std::string const& body)
{
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(m_port) + path;
    std::string response;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Keeps proxy settings in the environment from diverting loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Curl keeps the pointer without copying, so the body must live until the transfer ends. Other
    // methods send none.
    if (method == "POST")
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        return json::object();
    // With false, text that is not JSON gives a discarded value instead of an exception.
    return json::parse(response, nullptr, false);
}

} // namespace vensilor::testing
