// The program on a data folder whose file system keeps no locks, as the preloaded shim makes it:
// the start ends at once naming the folder, before anything touches the store, and a launch
// whose instance lock is refused never runs beside the program that holds it.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults/faults_fixture.hpp"
#include "store/store.hpp"

namespace vensilor::testing {
namespace {

using namespace std::chrono_literals;
using records::QueueItemState;

// The program ends before it opens a display, in a few milliseconds of its own. What it takes is
// counted from the moment its libraries are loaded (the shim notes it), as loading them takes a
// second or two on a loaded machine. A start that took the refusal for a busy store would wait
// out the store's busy timeout first.
constexpr std::chrono::seconds at_once{1};
static_assert(at_once < std::chrono::milliseconds{store::busy_timeout_ms});

class NoLocksTest : public FaultsTest {
protected:
    // The environment of a program whose record locks of `forms` fail with `error` in the data
    // folder.
    std::vector<std::string> refusing(char const* forms, int error) const
    {
        return {"LD_PRELOAD=" VENSILOR_BINARY_DIR "/libvensilor_test_refuse_locks.so",
                "VENSILOR_TEST_REFUSE_LOCKS_UNDER=" + std::filesystem::canonical(data_dir()).string(),
                "VENSILOR_TEST_REFUSE_LOCKS_ERRNO=" + std::to_string(error),
                std::string("VENSILOR_TEST_REFUSE_LOCKS=") + forms,
                "VENSILOR_TEST_LOADED_AT=" + loaded_at_file().string()};
    }

    std::filesystem::path loaded_at_file() const { return m_home / "loaded-at"; }

    // From the loading of the program's libraries to its end, as the shim noted the first.
    std::optional<std::chrono::nanoseconds> own_run_time(ProgramProcess const& program) const
    {
        std::ifstream in(loaded_at_file());
        long long loaded = 0;
        if (!(in >> loaded))
            return std::nullopt;
        return program.ended_at().time_since_epoch() - std::chrono::nanoseconds(loaded);
    }

    std::string without_locks_text() const
    {
        return "Vensilor could not start: The file system of the data folder " + data_dir().string()
            + " keeps no file locks. Keep the data folder on a local disk: start Vensilor with XDG_DATA_HOME set "
              "to a folder on one.";
    }
};

TEST_F(NoLocksTest, AStartWhereTheDataFolderKeepsNoLocksEndsAtOnceNamingTheFolder)
{
    sign_in();
    auto const waiting = queue("waiting.pdf", random_bytes(3000, 1));
    auto const staged = spool_files();
    ASSERT_EQ(staged.size(), 1u);

    struct Form {
        char const* forms;
        char const* what;
    };
    // Every lock; only the form SQLite takes; only the form the instance lock takes.
    std::vector<Form> const forms
        = {{"all", "every lock"}, {"process", "the store's locks"}, {"ofd", "the instance lock"}};
    struct Error {
        int error;
        char const* name;
    };
    std::vector<Error> const errors
        = {{ENOLCK, "ENOLCK"}, {EOPNOTSUPP, "EOPNOTSUPP"}, {ENOSYS, "ENOSYS"}, {EINVAL, "EINVAL"}};
    for (auto const& form : forms)
        for (auto const& error : errors) {
            SCOPED_TRACE(std::string(form.what) + " refused with " + error.name);
            std::filesystem::remove(loaded_at_file());
            ProgramProcess program(m_home, {"--background"}, VENSILOR_BINARY_DIR "/vensilor",
                                   refusing(form.forms, error.error));
            ASSERT_TRUE(program.started());
            ASSERT_TRUE(program.run_time(60s)) << "it still runs\n" << program.errors();
            auto const ran = own_run_time(program);
            ASSERT_TRUE(ran) << "the shim noted no loading";
            EXPECT_LT(*ran, at_once) << std::chrono::duration_cast<std::chrono::milliseconds>(*ran).count() << " ms";
            EXPECT_EQ(program.status(), 1);
            EXPECT_NE(program.errors().find(without_locks_text()), std::string::npos) << program.errors();
            // The next start finds the bus name free, not held by the one that ended.
            ASSERT_TRUE(eventually([] { return !instance_running(); }));
        }

    // Nothing was taken up: the item waits as queued, with its staged copy, and nothing was sent.
    auto const after = item(waiting.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, QueueItemState::Queued);
    EXPECT_EQ(after->attempts, 0u);
    EXPECT_EQ(spool_files(), staged);
    EXPECT_EQ(requests(), "");
}

TEST_F(NoLocksTest, ALaunchWhoseInstanceLockIsRefusedNeverRunsBesideTheProgram)
{
    sign_in();
    ProgramProcess first(m_home, {"--background"});
    ASSERT_TRUE(first.started());
    auto const before = queue("before.pdf", random_bytes(3000, 1));
    ASSERT_TRUE(eventually([&] { return ended(before.id); }, 30s)) << first.errors();

    // On a session bus of its own, with only the open file description locks refused: SQLite's
    // own would let it open the store beside the first.
    ProgramProcess second(m_home, {"--", VENSILOR_BINARY_DIR "/vensilor", "--background"}, "/usr/bin/dbus-run-session",
                          refusing("ofd", ENOLCK));
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.run_time(30s)) << "a second program runs on the store\n" << second.errors();
    EXPECT_EQ(second.status(), 1);
    EXPECT_NE(second.errors().find(without_locks_text()), std::string::npos) << second.errors();
    EXPECT_FALSE(first.status()) << first.errors();

    // The first goes on alone: each file reaches the service once.
    auto const after = queue("after.pdf", random_bytes(3000, 2));
    ASSERT_TRUE(eventually([&] { return ended(after.id); }, 30s)) << first.errors();
    EXPECT_EQ(item(after.id)->state, QueueItemState::Completed);
    EXPECT_EQ(m_service->files_named("before.pdf").size(), 1u);
    EXPECT_EQ(m_service->files_named("after.pdf").size(), 1u);
}

} // namespace
} // namespace vensilor::testing
