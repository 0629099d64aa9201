/*
 * Turns the arguments of a later launch into an announced URL, and announced URLs into sign-ins.
 * handle_arguments checks the one argument, stores it as the current URL and passes a JSON payload
 * to the listeners; on_deep_link reads a payload of that shape and spawns a task for each URL. One
 * mutex guards the current URL and the listener list, while the schemes are only read after
 * construction.
 */
#include "app/shell/deep_links.hpp"

#include <algorithm>

#include "app/core/main_window.hpp"
#include "app/identity/sign_in.hpp"
#include "app/network/url.hpp"
#include "records/json_value.hpp"
#include "records/json_writer.hpp"

namespace vensilor::shell {

DeepLinks::DeepLinks(std::vector<std::string> schemes)
    : m_schemes(std::move(schemes))
{
}

void DeepLinks::handle_arguments(std::vector<std::string> const& arguments)
{
    if (arguments.size() != 2)
        return;
    auto const url = network::parse_url(arguments[1]);
    if (!url || std::find(m_schemes.begin(), m_schemes.end(), url->scheme) == m_schemes.end())
        return;
    // The parsed URL written out again is what gets stored and announced, not the raw argument.
    std::string href = url->href();
    records::JsonWriter writer;
    writer.begin_array();
    writer.string(href);
    writer.end_array();
    auto payload = std::move(writer).finish();
    if (!payload)
        return;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        m_current = std::move(href);
        // Copied so that a listen() call during the announcements cannot invalidate the loop; a
        // listener added then waits for the next URL.
        listeners = m_listeners;
    }
    // Called outside the lock: a listener may start work that reads the current URL.
    for (auto const& listener : listeners)
        listener(*payload);
}

void DeepLinks::listen(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

std::optional<std::string> DeepLinks::current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

void on_second_instance(core::App const& app, DeepLinks& links, std::vector<std::string> const& arguments,
                        std::string_view, platform::ActivationToken const& token)
{
    links.handle_arguments(arguments);
    core::show_main_window(app, token);
}

void on_deep_link(core::App const& app, std::string_view payload)
{
    auto urls = records::parse_string_list(payload,
                                           [](std::string_view text) { return network::parse_url(text).has_value(); });
    if (!urls)
        return;
    // Each task owns its copy of the app and its URL, as it may outlive this call.
    for (auto& url : *urls)
        app.run_time().spawn("sign-in", [copy = app, url = std::move(url)] {
            identity::finish_sign_in(copy, url, copy.server_config());
        });
}

} // namespace vensilor::shell
