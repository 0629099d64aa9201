/*
 * Builds the page's security policy by appending a script-src directive, with 'self' and the given
 * hash, to the fixed text.
 */
#include "app/config/app_config.hpp"

namespace vensilor::config {

std::string page_policy(std::string_view script_hash)
{
    std::string policy(content_security_policy);
    policy += "; script-src 'self' ";
    policy += script_hash;
    return policy;
}

} // namespace vensilor::config
