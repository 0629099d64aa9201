#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vensilor::platform::linux_desktop {

// The web engine's own menu belongs to a browser: Back, Reload, Open Image. Only a text field
// keeps its edit menu; a right click anywhere else shows nothing, so that no reload can drop
// what the user had typed. The page's own menus never reach the engine's.
void keep_browser_menu_out(WebKitWebView* view);

// What the view's handler leaves of the engine's menu for the place clicked: a field's edit items
// with a separator only between two of them, else nothing. Whether anything is left to show.
bool leave_field_edits_only(WebKitContextMenu* menu, WebKitHitTestResult* hit);

#ifdef VENSILOR_AUTOMATION
// For the window tests, which cannot read a menu on screen: once each of the view's menu requests
// has been dealt with, the window's VENSILOR_CONTEXT_MENUS property says how many have been and
// what the menus then shown hold ("3: Cut, Copy, Paste"). Connect it before anything that may
// stop the request.
void report_context_menus(WebKitWebView* view, GtkWindow* window);
#endif

} // namespace vensilor::platform::linux_desktop
