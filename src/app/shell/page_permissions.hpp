#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the page may call. The program's commands go to the dispatcher by name; of the
// framework's own calls the page gets six, and only from the main window showing its own page.
// Everything else that touches the system goes through a command, where the arguments are
// checked.
namespace vensilor::shell {

// The six framework calls, in the bridge's own names.
inline constexpr std::string_view listen_call = "event.listen";
inline constexpr std::string_view unlisten_call = "event.unlisten";
inline constexpr std::string_view emit_call = "event.emit";
inline constexpr std::string_view emit_to_call = "event.emit_to";
inline constexpr std::string_view scale_factor_call = "window.scale_factor";
inline constexpr std::string_view start_dragging_call = "window.start_dragging";

enum class PageCallKind { Command, Framework };

enum class GrantedCall { Command, Listen, Unlisten, Emit, EmitTo, ScaleFactor, StartDragging };

// Where a call comes from: the label of the window whose web view made it, and the origin of
// the page shown there ("scheme://host[:port]").
struct PageCaller {
    std::string_view window_label;
    std::string_view origin;
};

struct PageCallDecision {
    std::optional<GrantedCall> granted; // none when refused
    std::string refusal;                // the text the page's call is rejected with
};

PageCallDecision check_page_call(PageCaller const& caller, PageCallKind kind, std::string_view name);

// The origin of an address: everything before the path, query or fragment after "://"; empty
// when the address has no "://".
std::string_view origin_of(std::string_view address);

} // namespace vensilor::shell
