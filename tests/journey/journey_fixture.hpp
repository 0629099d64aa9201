#pragma once

// The journeys a user makes through the real program, each from a first start on a desktop of
// its own, against the dev service:
//   1. signing in (sign_in_journey_test.cpp)
//   2. adding files by drop and by the file dialog, 3. cancelling and retrying uploads
//      (upload_journey_test.cpp)
//   4. filing a PDF saved into a watched folder (watched_folder_journey_test.cpp)
//   5. editing a server file on this computer (editing_journey_test.cpp)
//   6. an update installed with restart (update_journey_test.cpp)
//   7. signing out (sign_out_journey_test.cpp)
//   8. files dragged over a folder's listing and taken away, cancelled or refused, then the
//      views one after another (drag_journey_test.cpp)
//   9. a walk of actions drawn from a seeded random source (walk_journey_test.cpp)
// Each step leaves a screenshot of the whole display, for whoever reads a failure.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/desktop_user.hpp"
#include "support/shell_command.hpp"
#include "support/signed_in_fixture.hpp"

namespace vensilor::testing {

inline constexpr char journey_client_uuid[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
inline constexpr char journey_client[] = "Harbour Street Bakery Ltd";
inline constexpr char journey_folder_uuid[] = "683447c1-0cc8-4f11-9d4e-abbd1fcfb980";
inline constexpr char journey_folder[] = "2024 Year-end";

// The folder the screenshots of the running test go to: $VENSILOR_JOURNEY_SCREENSHOTS, or
// Testing/journey in the build, then one folder for each test.
inline std::filesystem::path screenshot_folder()
{
    char const* chosen = std::getenv("VENSILOR_JOURNEY_SCREENSHOTS");
    std::filesystem::path const root = chosen && *chosen
        ? std::filesystem::path(chosen)
        : std::filesystem::path(VENSILOR_BINARY_DIR) / "Testing" / "journey";
    auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return root / (std::string(test->test_suite_name()) + "." + test->name());
}

// What a journey shares: the steps a user takes on the page and on the display.
template <typename Base>
class Journey : public Base {
protected:
    using Base::program;

    void SetUp() override
    {
        Base::SetUp();
        m_shots = screenshot_folder();
        std::filesystem::remove_all(m_shots);
        std::filesystem::create_directories(m_shots);
    }

    // The whole display as a PNG, numbered in the order of the steps.
    void screenshot(std::string const& step)
    {
        char number[16];
        std::snprintf(number, sizeof number, "%02d-", ++m_shot);
        std::filesystem::path const file = m_shots / (number + step + ".png");
        // What the page last drew reaches the display a frame or two later.
        program().execute_async("const done = arguments[0]; "
                                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
        run("import -window root " + quoted(file.string()) + " 2>/dev/null");
        EXPECT_TRUE(std::filesystem::exists(file)) << "no screenshot " << file;
    }

    static nlohmann::json alerts()
    {
        return program().execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText)");
    }

    static std::string folder_row(std::string const& name)
    {
        return "//button[@data-test='folder-row'][.//span[normalize-space()='" + name + "']]";
    }
    static std::string file_row(std::string const& name)
    {
        return "//div[@data-test='file-row'][.//button[normalize-space()='" + name + "']]";
    }
    static std::string arriving_row(std::string const& name)
    {
        return "//div[@data-test='arriving-row'][.//span[normalize-space()='" + name + "']]";
    }
    // Whether the page shows the arriving row of the file with the status badge given.
    static bool arriving_shows(std::string const& name, std::string const& status)
    {
        return program().execute("const e = document.evaluate(arguments[0], document, null, "
                                 "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; "
                                 "return !!e && e.innerText.includes(arguments[1])",
                                 nlohmann::json::array({arriving_row(name), status}))
            == true;
    }
    // Presses the element the path finds, once it is there.
    static bool press(std::string const& xpath)
    {
        std::string const found = program().element(xpath);
        return !found.empty() && program().click(found);
    }
    static bool shown(std::string const& xpath)
    {
        return program().execute("return !!document.evaluate(arguments[0], document, null, "
                                 "XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue",
                                 nlohmann::json::array({xpath}))
            == true;
    }

    // The desktop's application for each of the types becomes a stub, `name` in the home, that
    // only writes down in the home's file `log` each path it is handed: no window of its own.
    static void record_opened(std::string const& name, std::string const& log, std::vector<std::string> const& types)
    {
        std::filesystem::path const home = Base::s_home;
        std::filesystem::path const stub = home / name;
        Base::write_text(stub, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (home / log).string() + "'\n");
        std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
        Base::make_default("vensilor-test-" + name + ".desktop", "Test " + name, stub.string() + " %f", types);
    }

    // The desktop's application for plain text records in the home's edited.txt.
    static void record_edited_text() { record_opened("editor", "edited.txt", {"text/plain"}); }

    // The settings suggest the print folder inside the home's Documents.
    static void suggest_documents_folder()
    {
        std::filesystem::path const documents = std::filesystem::path(Base::s_home) / "Documents";
        std::filesystem::create_directories(documents);
        Base::write_text(std::filesystem::path(Base::s_home) / "config" / "user-dirs.dirs",
                         "XDG_DOCUMENTS_DIR=\"" + documents.string() + "\"\n");
    }

    // Into the Client and its folder, from the list on the left.
    static bool open_journey_folder()
    {
        std::string const client
            = program().element("//aside//button[.//span[normalize-space()='" + std::string(journey_client) + "']]");
        if (client.empty() || !program().click(client))
            return false;
        std::string const folder = program().element(folder_row(journey_folder));
        if (folder.empty() || !program().click(folder))
            return false;
        return !program()
                    .element("//nav[@aria-label='Folder']//h1[normalize-space()='" + std::string(journey_folder) + "']")
                    .empty();
    }

    // Presses "Add files" and answers the dialog with one file, its path typed as a user types
    // it into the chooser's location field. `shot` names the screenshot of the dialog.
    bool add_by_dialog(std::filesystem::path const& file, std::string const& shot)
    {
        std::string const button = program().element("//button[normalize-space()='Add files']");
        if (button.empty() || !program().click(button))
            return false;
        std::optional<unsigned long> dialog;
        if (!eventually([&] { return (dialog = visible_file_dialog()).has_value(); }))
            return false;
        std::string const window = std::to_string(*dialog);
        // On a busy machine the location field may not be open yet when the typing starts, and the
        // path is lost; then the dialog stays, and the path is typed again (Ctrl+L selects what the
        // field holds, so the typing replaces it).
        for (int attempt = 0; attempt < 3; ++attempt) {
            run("xdotool windowfocus --sync " + window + " key ctrl+l sleep 0.3 type --delay 10 "
                + quoted(file.string()));
            if (attempt == 0)
                screenshot(shot);
            run("xdotool windowfocus --sync " + window + " key Return");
            if (eventually([&] { return !visible_file_dialog().has_value(); }, std::chrono::seconds(8)))
                return true;
        }
        ADD_FAILURE() << "the dialog stayed; the keyboard's focus is on " << run("xdotool getwindowfocus 2>&1")
                      << ", the dialog is " << window;
        return false;
    }

    // Drags the file from another program's window beside the main one onto the folder's list.
    bool add_by_drop(std::filesystem::path const& file, std::string const& place)
    {
        nlohmann::json const rect = program().get("/window/rect").value("value", nlohmann::json::object());
        int const source_x = rect.value("x", 0) + rect.value("width", 0) + 60;
        int const source_y = rect.value("y", 0) + 100;
        if (source_x + 60 > 1280) {
            ADD_FAILURE() << "no room for the source beside the window";
            return false;
        }
        DragSource source(source_x, source_y, 60, {file_uri(file)});
        if (!source.wait_shown(20))
            return false;
        auto const [to_x, to_y] = on_screen(program(), "//nav[@aria-label='Folder']//h1");
        if (to_x < 0)
            return false;
        bool const dropped = drop_onto(program(), source, source_x + 30, source_y + 30, to_x, to_y, place);
        return dropped && source.wait_ended(1, 20);
    }

    // A file of `size` bytes that no other file shares.
    static std::filesystem::path make_file(std::string const& name, std::size_t size)
    {
        std::filesystem::path const path = std::filesystem::path(Base::s_home) / "Documents" / name;
        std::filesystem::create_directories(path.parent_path());
        std::string bytes(size, '\0');
        std::uint64_t state = std::hash<std::string>{}(name) | 1;
        for (auto& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<char>(state);
        }
        Base::write_text(path, bytes);
        return path;
    }

private:
    std::filesystem::path m_shots;
    int m_shot = 0;
};

} // namespace vensilor::testing
