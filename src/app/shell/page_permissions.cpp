/*
 * Decides whether a page's call may go ahead, from its window, origin, kind and name. A command
 * needs only the page's own origin; a framework call must also be in the grant table and come from
 * the main window. origin_of cuts an address down to the form used in the origin comparison.
 */
#include "app/shell/page_permissions.hpp"

#include <array>
#include <utility>

#include "app/config/app_config.hpp"
#include "app/core/main_window.hpp"

namespace vensilor::shell {
namespace {

constexpr std::array<std::pair<std::string_view, GrantedCall>, 6> framework_grants{{
    {listen_call, GrantedCall::Listen},
    {unlisten_call, GrantedCall::Unlisten},
    {emit_call, GrantedCall::Emit},
    {emit_to_call, GrantedCall::EmitTo},
    {scale_factor_call, GrantedCall::ScaleFactor},
    {start_dragging_call, GrantedCall::StartDragging},
}};

PageCallDecision refused(std::string text) { return {std::nullopt, std::move(text)}; }

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

} // namespace

PageCallDecision check_page_call(PageCaller const& caller, PageCallKind kind, std::string_view name)
{
    bool const own_page = caller.origin == config::page_origin;
    if (kind == PageCallKind::Command) {
        // Another origin never reaches the program, whatever the window.
        if (!own_page)
            return refused("This page may not call the program");
        // The name is not looked at here, so a command that does not exist is granted too and left
        // to the dispatcher.
        return {GrantedCall::Command, {}};
    }
    for (auto const& [granted_name, granted] : framework_grants) {
        if (granted_name != name)
            continue;
        // Tested before the origin, so a call that fails both is refused with the window's
        // message.
        if (caller.window_label != core::main_window_label)
            return refused("The page may not call " + quoted(name) + " from the window " + quoted(caller.window_label));
        if (!own_page)
            return refused("The page may not call " + quoted(name) + " from " + quoted(caller.origin));
        return {granted, {}};
    }
    return refused("The page may not call " + quoted(name));
}

std::string_view origin_of(std::string_view address)
{
    auto const scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return {};
    auto const end = address.find_first_of("/?#", scheme_end + 3);
    return address.substr(0, end);
}

} // namespace vensilor::shell
