#pragma once

#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "records/result.hpp"

// Events to the page. Names follow one rule: every character a letter or a digit (in any
// script) or one of "-", "/", ":" and "_"; a name that breaks it is refused before anything is
// sent. The callers ignore the result: an event that no page listens for is lost.
namespace vensilor::core {

inline constexpr std::string_view changed_event = "desktop:changed";
inline constexpr std::string_view settings_event = "desktop:settings";
inline constexpr std::string_view sign_in_failed_event = "desktop:sign-in-failed";

bool is_valid_event_name(std::string_view name);

// The event with the JSON value null.
records::Result<void> emit_signal(App const& app, std::string_view event);

// The event with the text as a JSON string.
records::Result<void> emit_message(App const& app, std::string_view event, std::string text);

} // namespace vensilor::core
