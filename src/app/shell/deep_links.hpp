#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"

// The program's own URLs come back from the browser through a later launch: its arguments reach
// the running program, which announces each URL of its scheme to its listeners.
namespace vensilor::shell {

inline constexpr std::string_view deep_link_scheme = "vensilor-desktop";

class DeepLinks {
public:
    // Gets the event's payload: a JSON array holding the one URL.
    using Listener = std::function<void(std::string_view payload)>;

    explicit DeepLinks(std::vector<std::string> schemes);

    // A launch's arguments, its program path first. Only a single argument after it that parses
    // as a URL of one of the schemes is announced; anything else is not acted on.
    void handle_arguments(std::vector<std::string> const& arguments);
    void listen(Listener listener);
    std::optional<std::string> current() const;

private:
    std::vector<std::string> m_schemes;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_current;
    std::vector<Listener> m_listeners;
};

// A later launch of the program handed its arguments over, with the token its launcher gave it
// to bring the window forward; its working folder is not used.
void on_second_instance(core::App const& app, DeepLinks& links, std::vector<std::string> const& arguments,
                        std::string_view working_folder, platform::ActivationToken const& token = std::nullopt);

// One sign-in completion per URL of the payload, side by side; a payload that is not a list of
// URLs is ignored without a trace.
void on_deep_link(core::App const& app, std::string_view payload);

} // namespace vensilor::shell
