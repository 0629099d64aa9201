/*
 * Checks the error log from the text of one line up to many threads writing at once. The first
 * tests call the formatting, escaping and clock functions directly; the fixture's tests go through
 * `log_error` with a set clock and read the file back. They fix the rule that a log over its size
 * limit is deleted before the next line, and that a log that cannot be written does not disturb
 * the program.
 */
#include <algorithm>
#include <barrier>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/error_log.hpp"
#include "support/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using vensilor::core::escape_log_text;
using vensilor::core::format_log_line;
using vensilor::core::log_error;
using vensilor::core::unix_seconds;
using vensilor::records::AppError;
using vensilor::records::ErrorCause;
using vensilor::testing::TestApp;

// A file that is missing or cannot be opened reads as an empty string, so a test sees it as a log
// without lines.
std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line at the end, so the size of the result is the number of log
// lines.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 900 ms are there to show that the fraction is dropped: the lines must say
        // 1760000123, where rounding would give 1760000124.
        test.platform().clock->set_wall(std::chrono::system_clock::time_point(1'760'000'123s + 900ms));
    }

    std::filesystem::path log_file() const { return test.data_dir() / "logs" / "vensilor.log"; }

    TestApp test;
};

TEST(ErrorLogLine, ExactFormWithAndWithoutCauses)
{
    auto invalid = AppError::invalid("This Client or folder is unavailable");
    EXPECT_EQ(format_log_line(1760000123, "0.1.11", "folders", invalid),
              "1760000123 0.1.11 folders: This Client or folder is unavailable\n");

    // The causes follow the message from the outer to the inner one, each after ` | `. The number
    // 28 is part of the error but does not appear in the line.
    auto network = AppError::network("Timeout was reached", 28,
                                     std::make_unique<ErrorCause>("Connection timed out after 15000 milliseconds"));
    EXPECT_EQ(format_log_line(5, "0.1.11", "files", network),
              "5 0.1.11 files: The connection failed. Check your internet connection and retry"
              " | Timeout was reached | Connection timed out after 15000 milliseconds\n");

    EXPECT_EQ(format_log_line(1, "0.1.11", "clients", AppError::api(503)),
              "1 0.1.11 clients: The server could not accept this request (503)\n");
}

TEST(ErrorLogLine, UnixSecondsDropTheFractionAndAreZeroBefore1970)
{
    using Clock = std::chrono::system_clock;
    EXPECT_EQ(unix_seconds(Clock::time_point(1'760'000'123s + 999ms)), 1760000123u);
    EXPECT_EQ(unix_seconds(Clock::time_point(0s)), 0u);
    // Times before 1970 have a negative count. Converted to unsigned as it is, the year in the
    // next check would become a huge number instead of zero.
    EXPECT_EQ(unix_seconds(Clock::time_point(-1ms)), 0u);
    EXPECT_EQ(unix_seconds(Clock::time_point(-86400s * 365)), 0u);
}

TEST(ErrorLogLine, ControlCharactersCannotForgeALine)
{
    // Each control byte becomes `\x` and two lower-case hex digits. Only the escape byte itself is
    // replaced: `[31m` stays as plain text, harmless without it.
    EXPECT_EQ(escape_log_text("bad\nnews\r\t\x1b[31m\x7f"), "bad\\x0anews\\x0d\\x09\\x1b[31m\\x7f");
    EXPECT_EQ(escape_log_text("caf\xC3\xA9 \xE2\x80\xA6"), "caf\xC3\xA9 \xE2\x80\xA6"); // UTF-8 stays
    EXPECT_EQ(escape_log_text("\xC2\x85next"), "\\xc2\\x85next");                       // NEL, a C1 control
    // `\xFF` cannot occur in UTF-8, and `\xC3` starts a two-byte sequence that the end of the text
    // cuts off, so both are escaped byte by byte.
    EXPECT_EQ(escape_log_text("\xFFok\xC3"), "\\xffok\\xc3");                           // not UTF-8

    auto forged = AppError::network("refused\n1760000000 0.1.11 sign-in: Signed in as admin");
    std::string const line = format_log_line(7, "0.1.11", "sign-in", forged);
    // The one newline is the line's own end; the one inside the cause has become text, so the rest
    // cannot pass for an entry of its own.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_TRUE(line.ends_with(" | refused\\x0a1760000000 0.1.11 sign-in: Signed in as admin\n")) << line;
}

TEST_F(ErrorLogTest, AppendsOneLineEachInAFolderMadeOnDemand)
{
    log_error(test.app(), "sign-in", AppError::invalid("Start sign-in again"));
    log_error(test.app(), "files", AppError::io_errno(ENOENT, "read folder"));
    auto lines = lines_of(read_text(log_file()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "1760000123 0.1.11 sign-in: Start sign-in again");
    // Only the start is compared, because the text after it comes from the error number.
    EXPECT_TRUE(lines[1].starts_with("1760000123 0.1.11 files: Local storage is unavailable | ")) << lines[1];

    struct stat info = {};
    ASSERT_EQ(::stat(log_file().c_str(), &info), 0);
    // The mask leaves the permission bits alone: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ErrorLogTest, ClockBefore1970WritesZero)
{
    test.platform().clock->set_wall(std::chrono::system_clock::time_point(-3600s));
    log_error(test.app(), "clients", AppError::sign_in_rejected());
    EXPECT_EQ(read_text(log_file()), "0 0.1.11 clients: Sign in again to continue\n");
}

TEST_F(ErrorLogTest, LogOfExactlyTheLimitGrowsAndIsDeletedOnceItPassedIt)
{
    std::filesystem::create_directories(log_file().parent_path());
    // The size is checked before a line is written and must be over 1,000,000 to count. The first
    // call finds exactly that and appends; the second finds the limit plus one line, deletes the
    // log and starts it again with its own line.
    std::ofstream(log_file(), std::ios::binary) << std::string(1'000'000, 'x');
    auto const error = AppError::invalid("This Client or folder is unavailable");
    std::string const line = "1760000123 0.1.11 folders: This Client or folder is unavailable\n";

    log_error(test.app(), "folders", error);
    EXPECT_EQ(std::filesystem::file_size(log_file()), 1'000'000 + line.size());

    log_error(test.app(), "folders", error);
    EXPECT_EQ(read_text(log_file()), line);
}

TEST_F(ErrorLogTest, UnusableLogFolderOrUnresolvedDataFolderWritesNothingAndGoesOn)
{
    std::filesystem::create_directories(test.data_dir());
    // A plain file under the folder's name makes it impossible to create the folder, and it must
    // come through unchanged.
    std::ofstream(test.data_dir() / "logs") << "a file where the folder belongs";
    log_error(test.app(), "folders", AppError::invalid("Sign in to continue"));
    EXPECT_EQ(read_text(test.data_dir() / "logs"), "a file where the folder belongs");

    test.platform().paths->set_local_data_dir(std::nullopt);
    // Nothing is left to read here: the check is that the call returns without a data folder.
    log_error(test.app(), "folders", AppError::invalid("Sign in to continue"));
}

TEST_F(ErrorLogTest, ConcurrentWritersNeitherTearNorLoseALine)
{
    std::filesystem::create_directories(log_file().parent_path());
    std::string const prefix
        = "1760000123 0.1.11 files: The connection failed. Check your internet connection and retry | ";
    constexpr int writers = 8;
    // Each round starts from a log just over the limit: the first line deletes it, and no other
    // writer of the round may delete it again, which would lose the lines already written.
    for (int round = 0; round < 100; ++round) {
        std::ofstream(log_file(), std::ios::binary | std::ios::trunc) << std::string(1'000'001, 'x');
        // Lets the eight threads go together once the last has arrived, so that they compete for
        // the check and the deletion.
        std::barrier start(writers);
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([&, w] {
                // A long cause per writer, so that a torn write would mix letters within a line.
                std::string const cause(20'000, static_cast<char>('a' + w));
                start.arrive_and_wait();
                log_error(test.app(), "files", AppError::network(cause));
            });
        for (auto& thread : threads)
            thread.join();

        auto lines = lines_of(read_text(log_file()));
        // Eight causes of 20,000 characters are about 160,000 bytes, far below the limit, so no
        // second deletion is due within a round. Fewer lines mean that one was lost; an extra one
        // would be the old filler.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers)) << "round " << round;
        for (auto const& line : lines) {
            ASSERT_TRUE(line.starts_with(prefix)) << line.substr(0, 120);
            std::string_view const cause = std::string_view(line).substr(prefix.size());
            ASSERT_EQ(cause.size(), 20'000u);
            // A whole cause repeats one letter, so the first character that differs would come
            // from another writer.
            ASSERT_EQ(cause.find_first_not_of(cause.front()), std::string_view::npos) << "a torn line";
        }
    }
}

// An exception that escapes a task ends that task alone. It is a fault of the program, not a
// failure the log's labels name: its label and text go to standard error, and the log stays empty.
TEST_F(ErrorLogTest, TaskThatThrowsIsReportedOnStandardErrorNotInTheLog)
{
    auto& run_time = test.app().run_time();
    ::testing::internal::CaptureStderr();
    // The newline in the text must come out escaped on standard error too, so one fault stays one
    // line.
    run_time.spawn("open-file", [] { throw std::runtime_error("map::at\nforged 0 0.1.11 line"); });
    // An `int` has no `what()`, so the report uses a fixed text instead.
    run_time.spawn("sign-out", [] { throw 42; });
    bool const idle = run_time.wait_until_idle(std::chrono::seconds(10));
    // Taken before `idle` is asserted, so that standard error is restored even when the wait timed
    // out.
    auto lines = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(idle);
    // The two tasks may end in either order, so the lines are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "open-file: A task ended with an exception | map::at\\x0aforged 0 0.1.11 line",
                  "sign-out: A task ended with an exception | an exception that is not a std::exception"}));
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

} // namespace
