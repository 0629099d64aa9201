// A damaged queue database at start: the program refuses to start, says why on its standard
// error, and leaves the file as it found it for whoever looks into it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "faults/faults_fixture.hpp"

namespace vensilor::testing {
namespace {

std::string read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FaultsTest, DamagedQueueDatabaseEndsStartUpAndIsLeftAsItWas)
{
    sign_in();
    queue("kept.pdf", random_bytes(2000, 7));
    // Everything into the database file itself, as a checkpoint leaves it, and no log beside it:
    // the damage is then the file's own.
    {
        auto connection = store::open_store(program_store());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    for (char const* beside : {"-wal", "-shm"})
        std::filesystem::remove(program_store().database_path().string() + beside);
    std::string const whole = read_bytes(program_store().database_path());
    ASSERT_GE(whole.size(), 4096u);

    struct Case {
        char const* name;
        std::string bytes;
    };
    std::string scrambled_pages = whole;
    for (std::size_t i = 100; i < scrambled_pages.size(); ++i) // the header stays, every page behind it goes
        scrambled_pages[i] = static_cast<char>(i * 131 + 7);
    std::vector<Case> const cases = {
        {"not a database", "These are not the bytes of a database.\n" + random_bytes(8192, 3)},
        {"its pages scrambled", scrambled_pages},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(program_store().database_path(), std::ios::binary | std::ios::trunc) << c.bytes;
        ProgramProcess program(m_home, {"--background"});
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(eventually([&] { return program.status().has_value(); }, std::chrono::seconds(20)))
            << "the program kept running";
        EXPECT_NE(*program.status(), 0);
        EXPECT_NE(program.errors().find("Vensilor could not start: Queue storage is unavailable"), std::string::npos)
            << program.errors();
        EXPECT_TRUE(read_bytes(program_store().database_path()) == c.bytes) << "the database was changed";
        // SQLite may open an empty log beside a file whose header names one; nothing goes into it.
        auto const log = program_store().database_path().string() + "-wal";
        EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);
        std::filesystem::remove(log);
        std::filesystem::remove(program_store().database_path().string() + "-shm");
    }
}

} // namespace
} // namespace vensilor::testing

namespace vensilor::testing {
namespace {

std::string quick_check(store::Connection const& connection)
{
    std::string answer;
    sqlite3_exec(
        connection.handle(), "PRAGMA quick_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
        },
        &answer, nullptr);
    return answer;
}

// A store that has not been checkpointed since it was made keeps every page in its log; the
// database file holds only its first page. Damage to that file is then no damage to the store:
// SQLite reads every page from the log, the program starts and works, and a checkpoint writes
// the good pages back over the damaged ones.
TEST_F(FaultsTest, DamagedDatabaseWhoseLogHoldsEveryPageIsReadFromTheLogAndMadeWhole)
{
    sign_in();
    std::string const bytes = random_bytes(2000, 7);
    auto const kept = queue("kept.pdf", bytes);
    auto const database = program_store().database_path();
    auto const log = database.string() + "-wal";
    ASSERT_TRUE(std::filesystem::exists(log));
    ASSERT_GT(std::filesystem::file_size(log), 16 * std::filesystem::file_size(database)) << "the log is not whole";
    std::filesystem::remove(database.string() + "-shm");
    std::string const damaged = "These are not the bytes of a database.\n" + random_bytes(8192, 3);
    std::ofstream(database, std::ios::binary | std::ios::trunc) << damaged;

    {
        ProgramProcess program(m_home, {"--background"});
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(
            eventually([&] { return ended(kept.id) || program.status().has_value(); }, std::chrono::seconds(60)))
            << requests();
        ASSERT_FALSE(program.status().has_value()) << program.errors();
        EXPECT_EQ(item(kept.id)->state, records::QueueItemState::Completed) << requests();
    }
    auto const uploaded = m_service->files_named("kept.pdf");
    ASSERT_EQ(uploaded.size(), 1u) << requests();
    EXPECT_TRUE(uploaded[0].bytes == bytes);

    // The log folded into the file: the file alone is a whole store with the program's data.
    auto connection = store::open_store(program_store());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    EXPECT_EQ(quick_check(*connection), "ok");
    EXPECT_EQ(item(kept.id)->state, records::QueueItemState::Completed);
    auto const account = store::load_active_account(program_store());
    ASSERT_TRUE(account && *account);
    EXPECT_EQ((*account)->user_uuid, this->account().user_uuid);
}

} // namespace
} // namespace vensilor::testing
