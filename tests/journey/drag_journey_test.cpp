// Signed in, into a Client's folder: files dragged from another program over the listing and
// taken away again (out of the window, by Escape, and dropped but refused), then the user moves
// on to "To file", other Clients and the activity panel. Each view is whole and in its place,
// and the page reports no error.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "journey/journey_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vensilor::testing::at;
using vensilor::testing::DragSource;
using vensilor::testing::eventually;
using vensilor::testing::file_uri;
using vensilor::testing::glide;
using vensilor::testing::journey_client;
using vensilor::testing::journey_folder;
using vensilor::testing::on_screen;
using vensilor::testing::press_on;
using vensilor::testing::run;

constexpr char other_client[] = "Okafor & Lind Architects LLP";
constexpr char opened_file[] = "Notes for Dana.txt"; // in the journey's folder

class DragJourney : public vensilor::testing::Journey<vensilor::testing::SignedInFixture> {
protected:
    static void SetUpTestSuite()
    {
        SignedInFixture::SetUpTestSuite();
        if (!s_failure.empty() || s_home.empty())
            return;
        // A file open on this computer puts the activity panel, where uploads are listed, beside
        // the views.
        record_edited_text();
    }

    // From here on the page keeps what it reports: uncaught errors, rejections nobody handled
    // and what is written to the console as an error (where the page's framework puts an error
    // in rendering).
    static void keep_errors()
    {
        program().execute(R"JS(
            window.__errors = [];
            addEventListener('error', (e) => window.__errors.push('error: ' + e.message));
            addEventListener('unhandledrejection', (e) => window.__errors.push('rejected: ' + String(e.reason)));
            const write = console.error.bind(console);
            console.error = (...parts) => { window.__errors.push('console: ' + parts.map(String).join(' ')); write(...parts); };
        )JS");
    }
    static json errors() { return program().execute("return window.__errors"); }

    // The main area's nodes in order, an element by its tag and test name, else its kind of
    // node; an alert line counts as the place kept for it.
    static json main_nodes()
    {
        return program().execute(R"JS(
            return [...document.getElementById('main').childNodes].map((node) => {
              if (!(node instanceof Element)) return node.nodeName;
              if (node.tagName === 'P') return '#comment';
              const test = node.getAttribute('data-test');
              return node.tagName.toLowerCase() + (test ? '[' + test + ']' : '');
            });
        )JS");
    }

    // The heading the main area shows and whether the view that holds it fills the area's
    // width and reaches its end.
    static json view_placed()
    {
        return program().execute(R"JS(
            const main = document.getElementById('main');
            const heading = main.querySelector('h1');
            let view = heading;
            while (view && view.parentElement !== main) view = view.parentElement;
            if (!view) return { heading: null, placed: false };
            const a = view.getBoundingClientRect();
            const b = main.getBoundingClientRect();
            const placed = a.left === b.left && a.right === b.right && a.bottom === b.bottom && a.top >= b.top && a.top < b.top + 60;
            return { heading: heading.textContent.trim(), placed };
        )JS");
    }

    static bool shows(std::string const& heading)
    {
        return eventually([&] { return view_placed() == json({{"heading", heading}, {"placed", true}}); });
    }

    static bool overlay_shown()
    {
        return program().execute("return !!document.querySelector('[data-test=drop-overlay]')") == true;
    }

    // Presses on the source and glides onto the listing, nudging until the page shows the
    // drop overlay.
    static bool drag_over_listing(DragSource const& source, int from_x, int from_y, int to_x, int to_y)
    {
        if (!press_on(source, from_x, from_y))
            return false;
        glide(from_x, from_y, to_x, to_y);
        int round = 0;
        return eventually([&] {
            run("xdotool mousemove " + at(to_x + (++round % 2), to_y));
            return overlay_shown();
        });
    }

    // What the user does next: "To file", another Client, and back to the folder's Client.
    void move_on(std::string const& ending)
    {
        ASSERT_TRUE(press("//button[@data-test='to-file']"));
        EXPECT_TRUE(shows("To file")) << ending << ": " << view_placed() << "; errors: " << errors();
        screenshot(ending + "-to-file");
        ASSERT_TRUE(press("//aside//button[.//span[normalize-space()=\"" + std::string(other_client) + "\"]]"));
        EXPECT_TRUE(shows(other_client)) << ending << ": " << view_placed() << "; errors: " << errors();
        // From the activity panel to the folder of what it lists.
        ASSERT_TRUE(press("//button[@data-test='activity']"));
        ASSERT_TRUE(
            press("//*[@role='dialog']//button[.//span[normalize-space()='" + std::string(opened_file) + "']]"));
        EXPECT_TRUE(shows(journey_folder)) << ending << ": " << view_placed() << "; errors: " << errors();
        screenshot(ending + "-from-activity");
        ASSERT_TRUE(press("//aside//button[.//span[normalize-space()=\"" + std::string(journey_client) + "\"]]"));
        EXPECT_TRUE(shows(journey_client)) << ending << ": " << view_placed() << "; errors: " << errors();
        ASSERT_TRUE(press(folder_row(journey_folder)));
        EXPECT_TRUE(shows(journey_folder)) << ending << ": " << view_placed() << "; errors: " << errors();
        EXPECT_EQ(errors(), json::array()) << ending;
    }
};

TEST_F(DragJourney, APageLeftByADragOverTheListingStaysWholeInEveryView)
{
    fs::path const file = make_file("Site photos.pdf", 40'000);
    fs::path const folder = fs::path(s_home) / "Documents" / "Scans";
    fs::create_directories(folder);

    ASSERT_TRUE(open_journey_folder()) << "the folder could not be opened; the page says: " << alerts();
    ASSERT_TRUE(press(file_row(opened_file) + "//button[normalize-space()='" + opened_file + "']"));
    ASSERT_TRUE(eventually([] { return shown("//button[@data-test='activity']"); }, std::chrono::seconds(30)))
        << "the file did not open on this computer; the page says: " << alerts();
    keep_errors();
    json const rect = program().get("/window/rect").value("value", json::object());
    int const source_x = rect.value("x", 0) + rect.value("width", 0) + 60;
    int const source_y = rect.value("y", 0) + 100;
    ASSERT_LT(source_x + 60, 1280) << "no room for the source beside the window";
    int const from_x = source_x + 30;
    int const from_y = source_y + 30;

    // Out of the window again, and let go outside it.
    {
        DragSource source(source_x, source_y, 60, {file_uri(file)});
        ASSERT_TRUE(source.wait_shown(20));
        json const before = main_nodes();
        auto const [to_x, to_y] = on_screen(program(), "//nav[@aria-label='Folder']//h1");
        ASSERT_TRUE(drag_over_listing(source, from_x, from_y, to_x, to_y + 80));
        screenshot("over");
        glide(to_x, to_y + 80, from_x, from_y);
        EXPECT_TRUE(eventually([] { return !overlay_shown(); })) << "the overlay stayed";
        run("xdotool mouseup 1");
        ASSERT_TRUE(source.wait_ended(1, 20));
        EXPECT_EQ(main_nodes(), before) << "leaving the window";
        move_on("left");
    }

    // Escape while over the listing: the drag is cancelled.
    {
        DragSource source(source_x, source_y, 60, {file_uri(file)});
        ASSERT_TRUE(source.wait_shown(20));
        json const before = main_nodes();
        auto const [to_x, to_y] = on_screen(program(), "//nav[@aria-label='Folder']//h1");
        ASSERT_TRUE(drag_over_listing(source, from_x, from_y, to_x, to_y + 80));
        run("xdotool key Escape");
        EXPECT_TRUE(eventually([] { return !overlay_shown(); })) << "the overlay stayed after Escape";
        run("xdotool mouseup 1");
        ASSERT_TRUE(source.wait_ended(1, 20));
        EXPECT_EQ(main_nodes(), before) << "Escape";
        EXPECT_EQ(s_service->files_named(file.filename().string()).size(), 0u) << "the cancelled drag added the file";
        move_on("escape");
    }

    // A folder dropped on the listing: the program refuses it and says so.
    {
        DragSource source(source_x, source_y, 60, {file_uri(folder)});
        ASSERT_TRUE(source.wait_shown(20));
        json const before = main_nodes();
        auto const [to_x, to_y] = on_screen(program(), "//nav[@aria-label='Folder']//h1");
        ASSERT_TRUE(drag_over_listing(source, from_x, from_y, to_x, to_y + 80));
        run("xdotool mousemove " + at(to_x, to_y + 80) + " mouseup 1");
        ASSERT_TRUE(source.wait_ended(1, 20));
        EXPECT_TRUE(eventually([] {
            for (auto const& alert : alerts())
                if (alert.get<std::string>().starts_with("These files could not be added"))
                    return true;
            return false;
        })) << "no refusal; the page says: "
            << alerts();
        EXPECT_TRUE(eventually([] { return !overlay_shown(); })) << "the overlay stayed after the drop";
        screenshot("refused");
        EXPECT_EQ(main_nodes(), before) << "a refused drop";
        move_on("refused");
    }
}

} // namespace
