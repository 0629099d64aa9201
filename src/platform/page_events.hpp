#pragma once

#include <string_view>

// Events to the page: a name and a JSON payload, delivered to every listener the page has at
// that moment. Nothing is kept for listeners that come later.
namespace vensilor::platform {

class PageEvents {
public:
    virtual ~PageEvents() = default;

    // May be called from any thread. `payload_json` is one JSON value. False when the event
    // cannot be delivered (no page); a page that has no listener for it simply drops it.
    virtual bool emit(std::string_view event, std::string_view payload_json) = 0;
};

} // namespace vensilor::platform
