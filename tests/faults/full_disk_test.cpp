// The data folder runs out of space while a file is being staged: the drop and the pick are
// refused with the text of a local storage failure, nothing of them is left in the queue or the
// spool, and the program goes on; once there is room again the same file dropped again goes to
// the service once.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "faults/faults_fixture.hpp"
#include "support/desktop_user.hpp"
#include "support/webdriver_client.hpp"

namespace vensilor::testing {
namespace {

namespace fs = std::filesystem;

constexpr char client_name[] = "Harbour Street Bakery Ltd";
constexpr char folder_name[] = "2024 Year-end";

class FullDiskTest : public FaultsTest {
protected:
    // The program behind a wrapper that gives it a data folder of its own on a small tmpfs, in
    // a mount namespace of its own, seeded with the signed-in store. The nested user namespace
    // gives it back the test's own uid, which the session bus and the keyring check.
    fs::path small_disk_program(std::string const& size) const
    {
        fs::path const seed = m_home / "seed";
        fs::rename(data_dir(), seed);
        fs::create_directories(data_dir());
        fs::path const wrapper = m_home / "vensilor-on-small-disk";
        std::ofstream(wrapper)
            << "#!/bin/sh\nexport XDG_DATA_HOME=" << quoted((m_home / "share").string()) << "\n"
            << "exec unshare -rm sh -c 'mount -t tmpfs -o size=" << size
            << ",mode=0700 tmpfs \"$1\" && cp -a \"$2\"/. \"$1\"/ && shift 2 && exec unshare -U --map-user="
            << ::getuid() << " --map-group=" << ::getgid() << " -- \"$@\"' sh " << quoted(data_dir().string()) << " "
            << quoted(seed.string()) << " " << quoted(VENSILOR_BINARY_DIR "/vensilor") << " \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        return wrapper;
    }

    // The program's process: the one that runs our executable with this test's data folder.
    std::optional<pid_t> program_pid() const
    {
        std::string const wanted = "XDG_DATA_HOME=" + (m_home / "share").string();
        std::error_code error;
        for (auto const& entry : fs::directory_iterator("/proc", error)) {
            std::string const name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            if (fs::read_symlink(entry.path() / "exe", error) != fs::path(VENSILOR_BINARY_DIR "/vensilor"))
                continue;
            std::string const environment = read_text(entry.path() / "environ");
            for (std::size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
                if (environment.compare(at, wanted.size() + 1, wanted + '\0') == 0)
                    return std::stoi(name);
                if (environment.find('\0', at) == std::string::npos)
                    break;
            }
        }
        return std::nullopt;
    }

    // The data folder as the program sees it, on its tmpfs.
    fs::path seen_data_dir(pid_t pid) const
    {
        return fs::path("/proc") / std::to_string(pid) / "root" / data_dir().relative_path();
    }

    // The program's queue, read from a copy of its store: SQLite resolves the links of a path,
    // and the one through /proc leads back to this process's own file system.
    std::optional<std::vector<records::QueueItem>> queued(fs::path const& folder) const
    {
        fs::path const copy = m_home / "store-copy";
        fs::remove_all(copy);
        fs::create_directories(copy);
        std::error_code error;
        for (char const* name : {"queue.sqlite", "queue.sqlite-wal"})
            fs::copy_file(folder / name, copy / name, error);
        auto found = store::list_queue_items(store::Store{copy}, key());
        return found ? std::optional(std::move(*found)) : std::nullopt;
    }
    static std::vector<fs::path> files_under(fs::path const& folder)
    {
        std::vector<fs::path> found;
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file())
                found.push_back(it->path());
        return found;
    }

    // Drags the file from another program's window beside the main one onto the open folder.
    static bool drop(WebDriverSession& page, fs::path const& file)
    {
        nlohmann::json const rect = page.get("/window/rect").value("value", nlohmann::json::object());
        int const source_x = rect.value("x", 0) + rect.value("width", 0) + 60;
        int const source_y = rect.value("y", 0) + 100;
        if (source_x + 60 > 1280)
            return false;
        DragSource source(source_x, source_y, 60, {file_uri(file)});
        if (!source.wait_shown(20))
            return false;
        auto const [to_x, to_y] = on_screen(page, "//nav[@aria-label='Folder']//h1");
        return to_x >= 0 && drop_onto(page, source, source_x + 30, source_y + 30, to_x, to_y, folder_name)
            && source.wait_ended(1, 20);
    }

    // The page shows only its own fixed alert for a refused drop, so the native answer is read
    // from a call of `choose_files` through the page's bridge, its dialog answered as a user
    // answers it: the file's path typed into the chooser's location field.
    static nlohmann::json choose_through_bridge(WebDriverSession& page, fs::path const& file)
    {
        page.execute("window.__chosen = null; window.__vensilor.invoke('choose_files', {destination: {client_uuid: "
                     "arguments[0], client_name: arguments[1], folder_uuid: null, folder_name: 'Files', "
                     "destination: 'root'}}).then((r) => { window.__chosen = ['result', r] },"
                     " (e) => { window.__chosen = ['message', String(e)] })",
                     nlohmann::json::array({demo_client, client_name}));
        std::optional<unsigned long> dialog;
        if (!eventually([&] { return (dialog = visible_file_dialog()).has_value(); }))
            return "no dialog";
        std::string const window = std::to_string(*dialog);
        run("xdotool windowfocus --sync " + window + " key ctrl+l sleep 0.3 type --delay 10 " + quoted(file.string()));
        // A Return that comes while the location field still completes what was typed goes to
        // the completion; the dialog takes the next one.
        for (int press = 0; press < 3 && visible_file_dialog(); ++press) {
            run("xdotool windowfocus --sync " + window + " key Return");
            eventually([] { return !visible_file_dialog(); }, std::chrono::seconds(3));
        }
        if (!page.wait_for("return window.__chosen !== null", 30))
            return "no answer";
        return page.execute("return window.__chosen");
    }

    static nlohmann::json alerts(WebDriverSession& page)
    {
        return page.execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText)");
    }
};

// Containers can forbid user and mount namespaces; the case then cannot be set up at all.
bool can_mount_small_disk()
{
    return std::system("unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs /tmp' >/dev/null 2>&1") == 0;
}

TEST_F(FullDiskTest, StagingOnAFullDiskSaysSoLeavesNothingQueuedAndTheProgramGoesOn)
{
    if (!can_mount_small_disk())
        GTEST_SKIP() << "this machine allows no user and mount namespace (unshare -rm), so no small disk";
    sign_in();
    WebDriverSession page(small_disk_program("6m").string(), {"--automation"});
    ASSERT_TRUE(page.started()) << page.failure();
    ASSERT_TRUE(page.wait_for("return document.body.innerText.includes('" + std::string(client_name) + "')", 60))
        << "the workspace did not show; the page showed "
        << page.execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.innerText)").dump() << " "
        << page.execute("return document.body.innerText").dump();
    auto const pid = program_pid();
    ASSERT_TRUE(pid) << "the program's process was not found";
    fs::path const seen = seen_data_dir(*pid);
    ASSERT_TRUE(fs::exists(seen / "queue.sqlite"));
    struct statvfs disk { };
    ASSERT_EQ(::statvfs(seen.c_str(), &disk), 0);
    ASSERT_LT(disk.f_blocks * disk.f_frsize, 7u << 20) << "the data folder is not on the small disk";

    ASSERT_TRUE(
        page.click(page.element("//aside//button[.//span[normalize-space()='" + std::string(client_name) + "']]")));
    ASSERT_TRUE(page.click(page.element("//button[@data-test='folder-row'][.//span[normalize-space()='"
                                        + std::string(folder_name) + "']]")));
    ASSERT_FALSE(
        page.element("//nav[@aria-label='Folder']//h1[normalize-space()='" + std::string(folder_name) + "']").empty());

    // All but 256 KiB taken, so that the copy of a 1 MiB file runs out of room part way.
    fs::path const filler = seen / "filler";
    ASSERT_EQ(::statvfs(seen.c_str(), &disk), 0);
    std::uintmax_t const room = disk.f_bavail * disk.f_frsize;
    ASSERT_GT(room, 1u << 20);
    {
        std::ofstream out(filler, std::ios::binary);
        out << std::string(room - (256u << 10), 'f');
        ASSERT_TRUE(out.flush()) << "the filler did not fit";
    }
    fs::path const file = m_home / "sources" / "Payroll summary.pdf";
    std::string const bytes = random_bytes(1 << 20, 19);
    std::ofstream(file, std::ios::binary) << bytes;

    ASSERT_TRUE(drop(page, file)) << "the drop did not land; the page says: " << alerts(page);
    EXPECT_TRUE(page.wait_for("return document.querySelectorAll('[role=alert]').length > 0", 30))
        << "the page did not say the drop failed";
    EXPECT_EQ(alerts(page),
              nlohmann::json::array({"These files could not be added. Drop individual PDF, image or Office files."}));
    EXPECT_EQ(choose_through_bridge(page, file), nlohmann::json::array({"message", "Local storage is unavailable"}));
    auto const after_refusals = queued(seen);
    ASSERT_TRUE(after_refusals) << "the program's store could not be read";
    EXPECT_EQ(after_refusals->size(), 0u) << "an item was queued from a copy that did not fit";
    EXPECT_EQ(files_under(seen / "spool"), std::vector<fs::path>{}) << "the failed copy was left in the spool";
    EXPECT_FALSE(page.execute("return document.body.innerText.includes('Payroll summary.pdf')") == true)
        << "the page shows the file as arriving";

    // Room again: the program is still there, and the same file dropped again reaches the service.
    fs::remove(filler);
    ASSERT_TRUE(program_pid()) << "the program ended";
    ASSERT_TRUE(drop(page, file)) << "the second drop did not land; the page says: " << alerts(page);
    std::optional<records::QueueItem> done;
    ASSERT_TRUE(eventually(
        [&] {
            auto const items = queued(seen);
            if (!items || items->size() != 1 || items->front().state != records::QueueItemState::Completed)
                return false;
            done = items->front();
            return true;
        },
        std::chrono::seconds(60)))
        << "the file was not uploaded; the page says: " << alerts(page) << "\n"
        << requests();
    EXPECT_EQ(done->file_name, "Payroll summary.pdf");
    auto const uploaded = m_service->files_named("Payroll summary.pdf");
    ASSERT_EQ(uploaded.size(), 1u) << "the file is not on the service exactly once";
    EXPECT_TRUE(uploaded[0].bytes == bytes) << "the service holds other bytes";
    // The item is stored completed before its staged copy is removed.
    EXPECT_TRUE(eventually([&] { return files_under(seen / "spool").empty(); }, std::chrono::seconds(10)))
        << "the staged copy outlived its upload: " << ::testing::PrintToString(files_under(seen / "spool"));
}

} // namespace
} // namespace vensilor::testing
