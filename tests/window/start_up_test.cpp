// The real program's setup step against a real data folder under $XDG_DATA_HOME.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/store.hpp"

// Starts the real program as a child with its own data home and judges start-up by exit status,
// error text and the files left behind. Each test first prepares the data folder: absent, a plain
// file, or a store with a broken account. It then calls run_program, which spawns, polls and
// returns an Ended. The test of a good start stops the run once the expected files exist; the
// tests of a failing start pass a condition that never holds, so the program must end by itself
// within the limit.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Ended {
    std::optional<int> status; // none: still running when the time was up (then killed)
    std::string errors;
};

class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run through scripts/test)";
        m_home = fs::temp_directory_path() / ("vensilor-start-" + std::to_string(::getpid()));
        fs::remove_all(m_home);
        fs::create_directories(m_home);
    }
    void TearDown() override
    {
        if (!m_home.empty())
            fs::remove_all(m_home);
    }

    // SetUp makes only m_home, so neither folder exists until the program or a test creates it.
    fs::path data_home() const { return m_home / "share"; }
    fs::path data_dir() const { return data_home() / "com.vensilor.desktop"; }

    // Runs the program with its own data home until it ends, or until `until` holds or time is up.
    template <typename Until>
    Ended run_program(Until until, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        // An inherited XDG_DATA_HOME is left out, as two entries of one name would leave it open
        // which one the program reads. The 14 is the length of the name with its equals sign.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0)
                environment.emplace_back(*entry);
        environment.push_back("XDG_DATA_HOME=" + data_home().string());
        // These pointers lead into the strings of `environment`, which must not grow or change
        // from here until the spawn.
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        fs::path const errors = m_home / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Errors go to a file rather than a pipe, so the program can't block on a full pipe while
        // nobody reads.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = VENSILOR_BINARY_DIR "/vensilor";
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        int const spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Ended ended;
        if (spawned != 0)
            return ended;

        auto const end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            // Asked before `until`, so a program that ended by itself is reported as ended even if
            // the condition holds too. Death by a signal becomes 128 plus its number: SIGABRT, 6,
            // gives 134.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            // The killed child is still waited for, so no zombie stays, but its status isn't
            // copied: an empty status marks a run stopped from here.
            if (until() || std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream in(errors);
        std::ostringstream text;
        text << in.rdbuf();
        ended.errors = text.str();
        return ended;
    }

    fs::path m_home;
};

TEST_F(StartUpTest, FirstStartCreatesTheDataFolderWithItsStore)
{
    ASSERT_FALSE(fs::exists(data_dir()));
    auto ended = run_program(
        [&] { return fs::exists(data_dir() / "queue.sqlite") && fs::is_directory(data_dir() / "spool"); });
    EXPECT_EQ(ended.status, std::nullopt) << "the program ended: " << ended.errors;
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "queue.sqlite"));
    // Access for the owner alone, 0700: any bit for group or others fails the comparison.
    EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(ended.errors.find("This is a development build of Vensilor, not the release: it trusts the local dev "
                                "service; WebDriver may drive its window."),
              std::string::npos)
        << ended.errors;
}

TEST_F(StartUpTest, DataFolderThatIsAFileEndsStartUp)
{
    fs::create_directories(data_home());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(data_dir()) << "not a folder";
    auto ended = run_program([] { return false; });
    ASSERT_TRUE(ended.status.has_value()) << "the program kept running";
    EXPECT_NE(*ended.status, 0);
    EXPECT_NE(ended.errors.find("Vensilor could not start: Local storage is unavailable"), std::string::npos)
        << ended.errors;
}

TEST_F(StartUpTest, UnreadableSignedInAccountEndsStartUp)
{
    auto store = vensilor::store::init_store(data_dir());
    ASSERT_TRUE(store);
    auto connection = vensilor::store::open_store(*store);
    ASSERT_TRUE(connection);
    // The payload lacks its closing brace, so the row is found but its text is not valid JSON.
    ASSERT_TRUE(connection->execute(
        "INSERT INTO settings (key, payload) VALUES ('active_account', '{\"origin\":\"https://a.example\"')"));

    auto ended = run_program([] { return false; });
    ASSERT_TRUE(ended.status.has_value()) << "the program kept running";
    EXPECT_NE(*ended.status, 0);
    EXPECT_NE(ended.errors.find("Vensilor could not start: Saved data is invalid"), std::string::npos) << ended.errors;
}

} // namespace
