// The engine's menu as the window leaves it, built of the engine's own items.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/context_menu_linux.hpp"

namespace {

using vensilor::platform::linux_desktop::leave_field_edits_only;

using Actions = std::vector<WebKitContextMenuAction>;
// Builds a real WebKit menu from a list of stock actions, runs leave_field_edits_only over it, and
// compares what stayed in the menu and the returned flag with a table of cases. A separator reads
// back as NO_ACTION, so this constant stands for one both on the way in and on the way out, and
// whole menus can be written and compared as plain lists. No page is loaded: the hit test result
// that tells a field from anything else is made by hand.
constexpr WebKitContextMenuAction separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

struct Left {
    bool shown;
    Actions items;
};

Left left_of(bool in_a_field, Actions const& offered)
{
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto const action : offered)
        webkit_context_menu_append(menu,
                                   action == separator ? webkit_context_menu_item_new_separator()
                                                       : webkit_context_menu_item_new_from_stock_action(action));
    // The EDITABLE bit alone tells the cases apart; even the image and the selected text are given
    // as plain document.
    guint const context
        = WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | (in_a_field ? WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE : 0);
    // The context can only be given while the object is constructed, hence g_object_new with the
    // property.
    auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", context, nullptr));
    // The call edits the menu in place, so it has to come before the items are read back.
    Left left{leave_field_edits_only(menu, hit), {}};
    // The list belongs to the menu and is not freed here.
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next)
        left.items.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(at->data)));
    g_object_unref(hit);
    // The menu took over the floating references of the items appended to it, so this releases
    // them too.
    g_object_unref(menu);
    return left;
}

TEST(ContextMenu, LeavesAFieldItsEditItemsAndEverywhereElseNothing)
{
    struct Case {
        char const* place;
        bool in_a_field;
        Actions offered;
        Actions left;
    };
    // Separators are tidied along with the items they divided. In the link case the leading one
    // goes with the link items, the two around Reload become one, and the one before the inspector
    // goes, which leaves Cut, Copy, separator, Paste.
    Case const cases[] = {
        {"an empty part of the page",
         false,
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
         {}},
        {"an image",
         false,
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
         {}},
        // Copy and Select All are edit items, but outside a field they are a browser's.
        {"a selected text", false, {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}, {}},
        {"a field",
         true,
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, separator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, separator,
          WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_DELETE, separator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, separator,
          WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
        {"a field in a link, with the page's navigation and the inspector",
         true,
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, separator,
          WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, separator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
          separator, WEBKIT_CONTEXT_MENU_ACTION_PASTE, separator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, separator,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
        {"a field offered nothing to edit with",
         true,
         {separator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.place);
        Left const left = left_of(c.in_a_field, c.offered);
        EXPECT_EQ(left.items, c.left);
        // The flag must agree with the list: a field left with no item at all gives false, so no
        // empty menu is shown.
        EXPECT_EQ(left.shown, !c.left.empty());
    }
}

} // namespace
