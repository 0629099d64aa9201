#pragma once

#include <string>
#include <string_view>

#include "base/product.hpp"

// The program's compiled-in configuration: nothing here is read at run time.
namespace vensilor::config {

inline constexpr std::string_view product_name = base::product_name;
inline constexpr std::string_view version = base::version;
inline constexpr std::string_view identifier = base::identifier;
inline constexpr std::string_view package_name = "vensilor-desktop";

struct WindowConfig {
    std::string_view label;
    std::string_view url;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

inline constexpr WindowConfig main_window{
    .label = "main",
    .url = "index.html",
    .title = "Vensilor",
    .width = 1000,
    .height = 700,
    .min_width = 760,
    .min_height = 560,
};

// The page's own origin; the bridge answers nothing else.
inline constexpr std::string_view page_scheme = "app";
inline constexpr std::string_view page_origin = "app://localhost";

inline constexpr std::string_view content_security_policy
    = "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' blob: data:; "
      "style-src 'self' 'unsafe-inline'; worker-src 'self' blob:; object-src 'none'; frame-src 'none'; "
      "base-uri 'self'; form-action 'none'";

// The policy sent with the HTML page: the fixed policy with the page script's hash added to
// the script sources. 'self' stays beside the hash, because WebKit does not match hashes of
// external scripts that carry no integrity attribute.
std::string page_policy(std::string_view script_hash);

} // namespace vensilor::config
