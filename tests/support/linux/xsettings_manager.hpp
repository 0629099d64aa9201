#pragma once

#include <memory>

// The desktop's settings manager on the X display, for the window tests: it owns the XSETTINGS
// selection and publishes one setting, the window scale, which GTK programs follow at once, as
// they do when a window moves to a display of another density.
namespace vensilor::testing {

class XSettingsManager {
public:
    XSettingsManager();
    ~XSettingsManager();
    XSettingsManager(XSettingsManager const&) = delete;
    XSettingsManager& operator=(XSettingsManager const&) = delete;

    // Whether it took the selection.
    bool ready() const;
    void set_window_scale(int scale);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace vensilor::testing
