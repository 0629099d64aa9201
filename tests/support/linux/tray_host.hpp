#pragma once

#include <memory>
#include <string>
#include <vector>

// A stand-in of the desktop's tray host for the window tests: it owns
// org.kde.StatusNotifierWatcher on the session bus and records the items that register, and
// reads an item and its menu over D-Bus as a host does.
namespace vensilor::testing {

class TrayHost {
public:
    TrayHost();
    ~TrayHost();
    TrayHost(TrayHost const&) = delete;
    TrayHost& operator=(TrayHost const&) = delete;

    // Whether it took the watcher's name.
    bool ready() const;
    // "bus-name/object/path" of each item registered so far.
    std::vector<std::string> items();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

class TrayItem {
public:
    explicit TrayItem(std::string const& item);
    ~TrayItem();
    TrayItem(TrayItem const&) = delete;
    TrayItem& operator=(TrayItem const&) = delete;

    // A text property of the item; empty when it has none.
    std::string property(char const* name) const;

    struct Entry {
        int id;
        std::string label;
    };
    // The top level of the menu, in order.
    std::vector<Entry> menu() const;
    // Clicks the entry with this label, as a host does; false when there is none or the call failed.
    bool click(std::string const& label) const;

    struct Connection;

private:
    std::unique_ptr<Connection> m_connection;
};

} // namespace vensilor::testing
