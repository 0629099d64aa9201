#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// application/x-www-form-urlencoded as the URL Standard defines it: the query splitter that
// deep links are read with, and the serialiser of the search query sent to the service.
namespace vensilor::network {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// "&" between pairs, "=" between name and value, "+" as a blank, percent escapes decoded,
// empty pieces skipped; a piece without "=" is a name with an empty value.
FormPairs parse_form_urlencoded(std::string_view input);

// Letters, digits and "*-._" stay; a blank becomes "+"; every other byte a percent escape.
std::string form_urlencode(std::string_view text);
std::string serialize_form_urlencoded(FormPairs const& pairs);

} // namespace vensilor::network
