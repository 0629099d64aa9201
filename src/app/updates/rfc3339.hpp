#pragma once

#include <string_view>

namespace vensilor::updates {

// An RFC 3339 date-time ("2025-02-28T13:05:09.5+01:00"), its fields within their ranges.
bool is_rfc3339_date_time(std::string_view text);

} // namespace vensilor::updates
