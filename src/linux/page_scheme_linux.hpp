#pragma once

#include <webkit2/webkit2.h>

#include "app/config/page_files.hpp"

namespace vensilor::platform::linux_desktop {

// Serves app://localhost/… from the embedded page files. `files` must outlive the context.
void register_page_scheme(WebKitWebContext* context, config::PageFiles const& files);

} // namespace vensilor::platform::linux_desktop
