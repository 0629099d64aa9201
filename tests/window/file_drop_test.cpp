// Files dragged from another program onto the real window, with the real pointer: what the
// page's drag adapter hears of each stage.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/desktop_user.hpp"
#include "support/linux/drag_source.hpp"
#include "support/program_fixture.hpp"
#include "support/shell_command.hpp"

namespace {

using nlohmann::json;
using vensilor::testing::at;
using vensilor::testing::DragSource;
using vensilor::testing::eventually;
using vensilor::testing::glide;
using vensilor::testing::press_on;
using vensilor::testing::run;

// The page's window.__drags array is never cleared during the test, so the events of both drags
// pile up in it and later checks must pass over the earlier ones.
class FileDropTest : public vensilor::testing::ProgramFixture {
protected:
    static json drags() { return program().execute("return window.__drags"); }

    // The skip argument is the count of events already recorded; the second drag passes it so that
    // an "over" left by the first cannot answer for it.
    static bool heard(std::string const& kind, std::size_t skip, int x, int y)
    {
        return vensilor::testing::heard_drag(program(), kind, skip, x, y);
    }
};

// An event without a kind becomes "?", which equals no expected stage and so fails the comparison.
std::vector<std::string> kinds(json const& events)
{
    std::vector<std::string> out;
    for (auto const& event : events)
        out.push_back(event.value("kind", "?"));
    return out;
}

TEST_F(FileDropTest, PageHearsEachStageAndOnlyLocalFilesAtTheDropWithNoLeaveBeforeIt)
{
    json const rect = program().get("/window/rect").value("value", json::object());
    int const wx = rect.value("x", 0);
    int const wy = rect.value("y", 0);
    int const source_x = wx + rect.value("width", 0) + 60;
    ASSERT_LT(source_x + 60, 1280) << "no room for the source beside the window";
    // Three of these five may reach the page: the two plain file URIs, with their escapes decoded,
    // and the one on localhost. The web address and the file on another host must be left out.
    DragSource source(source_x, wy + 100, 60,
                      {"file:///tmp/vensilor%20drop/a.pdf", "file:///tmp/b%C3%A9.pdf", "https://example.com/c.pdf",
                       "file://elsewhere/d.pdf", "file://localhost/tmp/e.pdf"});
    ASSERT_TRUE(source.wait_shown(20));
    // Listening has to begin before the button goes down, or the first "enter" could be missed.
    ASSERT_TRUE(vensilor::testing::listen_to_drags(program()));

    int const from_x = source_x + 30;
    int const from_y = wy + 130;
    int const to_x = wx + 400;
    int const to_y = wy + 300;

    // Over the window and back out: the page hears it enter, move and leave; nothing drops.
    ASSERT_TRUE(press_on(source, from_x, from_y));
    glide(from_x, from_y, to_x, to_y);
    ASSERT_TRUE(heard("over", 0, to_x, to_y)) << drags();
    glide(to_x, to_y, from_x, from_y);
    // The button is still held here; releasing it only after this wait keeps the release outside
    // the window.
    EXPECT_TRUE(heard("leave", 0, from_x, from_y)) << drags();
    run("xdotool mouseup 1");
    ASSERT_TRUE(source.wait_ended(1, 20));
    json const first = drags();
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0].value("kind", ""), "enter");
    // With five events this checks indexes 1 to 3, between the "enter" and the closing "leave".
    for (std::size_t i = 1; i + 1 < first.size(); ++i)
        EXPECT_EQ(first[i].value("kind", ""), "over") << first;
    EXPECT_EQ(first.back(), json({{"kind", "leave"}, {"x", 0}, {"y", 0}, {"paths", json::array()}}));
    EXPECT_EQ(source.deliveries(), 0);

    // Over the window again and released there: the drop, with no leave before it.
    std::size_t const skip = first.size();
    // Still inside the source, 15 pixels in from its corner.
    ASSERT_TRUE(press_on(source, from_x - 15, from_y - 15));
    glide(from_x - 15, from_y - 15, to_x, to_y);
    ASSERT_TRUE(heard("over", skip, to_x, to_y)) << drags();
    run("xdotool mousemove " + at(to_x, to_y) + " mouseup 1");
    ASSERT_TRUE(heard("drop", skip, to_x, to_y)) << drags();

    json const second = drags();
    std::vector<std::string> stages = kinds(second);
    stages.erase(stages.begin(), stages.begin() + static_cast<std::ptrdiff_t>(skip));
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages.front(), "enter");
    auto const drop_at = std::find(stages.begin(), stages.end(), "drop");
    // A "leave" ahead of the drop fails here; what follows the drop is not checked.
    for (auto stage = stages.begin() + 1; stage != drop_at; ++stage)
        EXPECT_EQ(*stage, "over") << second;
    // drop_at counts from the second drag's first event, so skip is added back: with skip 5 and
    // the drop at 4, this is second[9].
    json const drop = second[skip + static_cast<std::size_t>(drop_at - stages.begin())];
    // Physical pixels from the view's corner; under Xvfb one per page pixel.
    EXPECT_EQ(drop,
              json({{"kind", "drop"},
                    {"x", to_x - wx},
                    {"y", to_y - wy},
                    {"paths", {"/tmp/vensilor drop/a.pdf", "/tmp/b\u00e9.pdf", "/tmp/e.pdf"}}}));
    EXPECT_TRUE(source.wait_ended(2, 20));
    // The count covers both drags: none from the first, one from this.
    EXPECT_EQ(source.deliveries(), 1);
}

} // namespace
