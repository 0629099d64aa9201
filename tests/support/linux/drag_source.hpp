#pragma once

#include <memory>
#include <string>
#include <vector>

// Another program's window that files can be dragged from, for the window tests: a small
// undecorated square at a fixed place on the screen whose drags offer a text/uri-list. The
// pointer that drags from it is the real one (xdotool), so the drop goes through the display
// server as any drop between two programs does.
namespace vensilor::testing {

class DragSource {
public:
    DragSource(int x, int y, int size, std::vector<std::string> uris);
    ~DragSource();
    DragSource(DragSource const&) = delete;
    DragSource& operator=(DragSource const&) = delete;

    // Whether the square is on the screen, waiting at most `seconds`.
    bool wait_shown(int seconds);
    // How many times the offered list was handed to a drop target.
    int deliveries() const;
    // How many primary presses it has had.
    int presses() const;
    // How many drags from it have ended (dropped or not), waiting at most `seconds` for `count`.
    bool wait_ended(int count, int seconds);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace vensilor::testing
