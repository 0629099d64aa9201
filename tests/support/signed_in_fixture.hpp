#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devservice/service.hpp"
#include "records/account.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "support/desktop_user.hpp"
#include "support/program_fixture.hpp"
#include "support/program_process.hpp"
#include "support/shell_command.hpp"

namespace vensilor::testing {

// The real program on a desktop of the test's own, against the dev service started in process
// with the keys the build trusts: the program's data, a browser (a stub that fetches the connect
// page and follows its redirect with xdg-open) and the handler of the program's links, so that
// signing in goes as a user's does. The suite starts signed out.
class WorkspaceDesktopFixture : public ProgramFixture {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY") || !prepare_desktop())
            return;
        ProgramFixture::SetUpTestSuite();
    }
    // The home, the dev service and the desktop's handlers, before the program starts; whether
    // they are there.
    static bool prepare_desktop()
    {
        s_home = scratch_folder("journey").string();
        std::filesystem::path const home = s_home;
        std::filesystem::create_directories(home / "config");
        std::filesystem::create_directories(home / "share" / "applications");
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);

        devservice::Settings settings;
        settings.output_dir = VENSILOR_BINARY_DIR "/devservice-keys";
        settings.port = s_port;
        auto started = devservice::Service::start(std::move(settings));
        if (!started.ok()) {
            s_failure = "the dev service did not start: " + started.error();
            return false;
        }
        s_service = std::move(started.value());
        write_text(home / "ca.pem", s_service->ca_pem());

        std::filesystem::path const browser = home / "browser";
        write_text(browser, "#!/bin/sh\n" + browser_lines());
        ::chmod(browser.c_str(), 0700);
        make_default("vensilor-test-browser.desktop", "Test browser", browser.string() + " %u",
                     {"x-scheme-handler/https"});
        make_default("com.vensilor.desktop.desktop", "Vensilor", s_executable + " %u",
                     {"x-scheme-handler/vensilor-desktop"});
        return true;
    }

    // What the stub browser does with the address it is handed ($1): writes it down, fetches
    // the page and hands the address the page redirects to on to the desktop.
    static std::string browser_lines()
    {
        std::filesystem::path const home = s_home;
        return "printf '%s\\n' \"$1\" >> '" + (home / "opened.txt").string()
            + "'\nlocation=$(curl -s --noproxy '*' --cacert '" + (home / "ca.pem").string()
            + "' -o /dev/null -D - \"$1\" | tr -d '\\r' | sed -n 's/^[Ll]ocation: //p')\nprintf '%s\\n' "
              "\"$location\" >> '"
            + (home / "redirected.txt").string() + "'\nxdg-open \"$location\"\n";
    }

    // The desktop's application for each of the types becomes the entry `name` in the home,
    // which runs `exec`.
    static void make_default(std::string const& entry, std::string const& name, std::string const& exec,
                             std::vector<std::string> const& types)
    {
        std::string mime_types;
        std::string command;
        for (std::string const& type : types) {
            mime_types += type + ";";
            command += "xdg-mime default " + entry + " " + type + " && ";
        }
        write_text(std::filesystem::path(s_home) / "share" / "applications" / entry,
                   "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nMimeType=" + mime_types
                       + "\n");
        run(command + "true");
    }
    static void TearDownTestSuite()
    {
        ProgramFixture::TearDownTestSuite();
        s_service.reset();
        if (!s_home.empty())
            std::filesystem::remove_all(s_home);
        s_home.clear();
        s_failure.clear();
    }

    void SetUp() override
    {
        if (!s_failure.empty())
            FAIL() << s_failure;
        ProgramFixture::SetUp();
    }

    static std::filesystem::path scratch_folder(std::string const& name)
    {
        std::filesystem::path const folder
            = std::filesystem::temp_directory_path() / ("vensilor-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }
    static void write_text(std::filesystem::path const& path, std::string const& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    static std::vector<std::string> lines(std::filesystem::path const& path)
    {
        std::vector<std::string> found;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            found.push_back(line);
        return found;
    }

    // The running program's own store, read beside it. Never through init_store: that sweeps
    // the spool's partial copies, and would take a staging copy from under the program.
    static std::optional<store::Store> program_store()
    {
        store::Store store{std::filesystem::path(s_home) / "share" / "com.vensilor.desktop"};
        if (!std::filesystem::exists(store.database_path()))
            return std::nullopt;
        return store;
    }
    static std::optional<records::Account> signed_in()
    {
        auto store = program_store();
        if (!store)
            return std::nullopt;
        auto account = store::load_active_account(*store);
        return account ? *account : std::nullopt;
    }

    // Hands a link to the running program as the desktop would, and waits for that launch to end.
    static std::optional<int> launch_with(std::string const& link)
    {
        ProgramProcess later(s_home, {link}, s_executable);
        if (!eventually([&] { return later.status().has_value(); }))
            return std::nullopt;
        return later.status();
    }

    // The status and body of a request to the dev service's API as another device of the same
    // user would make it: what landed on the service, not what the page believes.
    static std::pair<int, nlohmann::json> service_get(std::string const& target, std::string const& token)
    {
        std::string const out = run("curl -s --noproxy '*' --cacert " + quoted(s_home + "/ca.pem") + " -H "
                                    + quoted("Authorization: Bearer " + token) + " -w '\\n%{http_code}' "
                                    + quoted(s_service->workspace_origin() + target));
        auto const split = out.rfind('\n');
        if (split == std::string::npos)
            return {0, nlohmann::json()};
        return {std::atoi(out.c_str() + split + 1), nlohmann::json::parse(out.substr(0, split), nullptr, false)};
    }

    // On the sign-in view: names the dev service's workspace and presses the sign-in button, as
    // a user does. What went wrong, or nothing. After a failed sign-in the view keeps the
    // workspace field open, so a second try goes straight to it.
    static std::string press_sign_in()
    {
        if (program().execute("return !!document.getElementById('workspace-url')") != true) {
            std::string const other = program().element("//button[normalize-space()='Use a different workspace']");
            if (other.empty() || !program().click(other))
                return "no button to use a different workspace";
        }
        std::string const field = program().element("//input[@id='workspace-url']");
        if (field.empty() || !program().clear(field) || !program().type(field, s_service->workspace_origin()))
            return "the workspace address could not be typed";
        std::string const button = program().element("//button[normalize-space()='Sign in with your browser']");
        if (button.empty() || !program().click(button))
            return "the sign-in button could not be pressed";
        return {};
    }

    // 0: a free one. The dev build looks for updates on the service's usual port only.
    static inline int s_port = 0;
    static inline std::string s_home;
    static inline std::string s_failure;
    static inline std::unique_ptr<devservice::Service> s_service;
};

// The same desktop, signed in once for the suite through the browser journey; each test begins
// with the workspace and its Clients on the page.
class SignedInFixture : public WorkspaceDesktopFixture {
protected:
    static void SetUpTestSuite()
    {
        WorkspaceDesktopFixture::SetUpTestSuite();
        if (!s_failure.empty() || !s_program || !s_program->started())
            return;
        if (!program().wait_for(
                "return document.readyState === 'complete' && document.getElementById('app').childElementCount > 0",
                30)) {
            s_failure = "the page did not mount; it showed " + shown_page();
            return;
        }
        if (std::string const failed = press_sign_in(); !failed.empty()) {
            s_failure = failed;
            return;
        }
        if (!eventually([] { return signed_in().has_value(); }, std::chrono::seconds(60))) {
            s_failure = "not signed in; the browser opened: "
                + ::testing::PrintToString(lines(std::filesystem::path(s_home) / "opened.txt"));
            return;
        }
        // Longer than the page's own limit for the snapshot's answer and its retries of the
        // Clients, so that a page that gives up shows what it says then.
        if (!program().wait_for("return document.body.innerText.includes('Harbour Street Bakery Ltd')", 60))
            s_failure = "the workspace did not show; the page showed " + shown_page();
    }
};

} // namespace vensilor::testing
