/*
 * Exercises the path of a file into the spool: its name is judged, the file is checked, copied and
 * hashed under the account's folder, and the resulting item is stored in the queue. Files are made
 * in a temporary folder, and checksums are compared with those of the openssl command, an
 * independent witness. Many tests end by listing the spool folder, since a refusal must leave no
 * copy behind. Some cases need a second actor: a thread that alters the source during the copy, or
 * a child process whose file calls are observed or whose /proc is hidden.
 */
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spool/checksum.hpp"
#include "spool/file_types.hpp"
#include "spool/spool.hpp"
#include "store/queue_table.hpp"
#include "store/temp_folder.hpp"
#include "support/seen_file_calls.hpp"

namespace vensilor::spool {
namespace {

using records::ErrorKind;
using testing::mode_of;
using testing::run_command;
using testing::TempFolder;

constexpr std::string_view account = "4f6e0c3b2a1d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f";

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and store, and a count of spool files sees that test's copies alone.
class Spool : public ::testing::Test {
protected:
    void SetUp() override { m_store = *store::init_store(m_temp.path() / "data"); }

    // Makes a file of exactly `size` bytes, with its parent folders. Blocks hold at most 1 MiB and
    // the last is cut short; with size 0 the loop does not run and an empty file remains.
    std::filesystem::path file(std::string const& name, std::size_t size, char fill = 'x') const
    {
        auto const path = m_temp.path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        std::string const block(std::min<std::size_t>(size, 1 << 20), fill);
        for (std::size_t written = 0; written < size; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
        return path;
    }

    // Every file in the account's spool folder.
    std::vector<std::string> spool_files() const
    {
        std::vector<std::string> names;
        std::error_code error;
        // The error_code form gives an empty range for a folder that does not exist, so a refusal
        // that came before the account's folder was made also reads as no files.
        for (auto const& entry : std::filesystem::directory_iterator(m_store.spool_dir() / std::string(account), error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // OpenSSL's own checksum text of bytes [offset, offset + count) of a file.
    static std::string openssl_checksum(std::filesystem::path const& path, std::uint64_t offset = 0,
                                        std::uint64_t count = 0)
    {
        // tail counts bytes from 1, hence offset + 1: offset 0 becomes +1, the whole file from its
        // first byte. A count of 0 stands for the whole file.
        std::string const range = count == 0
            ? "cat '" + path.string() + "'"
            : "tail -c +" + std::to_string(offset + 1) + " '" + path.string() + "' | head -c " + std::to_string(count);
        auto text = run_command(range + " | openssl dgst -sha256 -binary | openssl base64 -A");
        return text;
    }

    TempFolder m_temp;
    store::Store m_store;
};

TEST(FileTypes, NamesAndContentTypes)
{
    struct Case {
        std::string_view path;
        bool supported;
        std::string_view content_type;
    };
    // Support and content type are separate answers: ~$Budget.xlsx and .report.pdf are refused for
    // their names but keep the type of their extension. A lone .pdf has no extension, and a
    // trailing slash leaves no file name. The literal with \xB6 is split before the f because a
    // hex escape would otherwise take the f as another digit.
    Case const cases[] = {
        {"/in/Scan.PDF", true, "application/pdf"},
        {"/in/photo.JPEG", true, "image/jpeg"},
        {"/in/a.b.docx", true, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"/in/t.TxT", true, "text/plain"},
        {"/in/~$Budget.xlsx", false, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"/in/.report.pdf", false, "application/pdf"},
        {"/in/.pdf", false, "application/octet-stream"},
        {"/in/archive.zip", false, "application/octet-stream"},
        {"/in/scan", false, "application/octet-stream"},
        {"/in/letter.", false, "application/octet-stream"},
        {"/in/a.pdf/", false, "application/octet-stream"},
        {"/in/a.p\xC3\xB6"
         "f",
         false, "application/octet-stream"},
        {"/in/\xff"
         ".pdf",
         true, "application/pdf"}, // judged by its extension alone
        {"/in/.\xff"
         ".pdf",
         true, "application/pdf"}, // a name that is not text skips the name test
        {"/in/a.\xff", false, "application/octet-stream"},
        {"/in/a.PDF\xC4\xB0", false, "application/octet-stream"}, // only ASCII letters are lowered
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_supported_file(std::string(c.path)), c.supported) << c.path;
        EXPECT_EQ(content_type_for(c.path), c.content_type) << c.path;
    }
    // Adding or dropping a supported type must be matched here.
    EXPECT_EQ(supported_file_types.size(), 17u);
}

TEST_F(Spool, StagesAPrivateCopyWithChecksumsEqualToOpenSsl)
{
    struct Case {
        std::uint64_t size;
        std::size_t parts;
    };
    // The sizes sit on either side of the part boundary: a file of exactly part_size has no part
    // checksums, one byte more gives two parts, and 2 * part_size + 12345 gives two full parts and
    // one of 12345 bytes.
    for (auto const c : {Case{1, 0}, Case{part_size, 0}, Case{part_size + 1, 2}, Case{2 * part_size, 2},
                         Case{2 * part_size + 12345, 3}}) {
        auto const path = file("in/Scan " + std::to_string(c.size) + ".PDF", c.size, static_cast<char>('a' + c.parts));
        auto const item = stage_file(m_store, account, path);
        ASSERT_TRUE(item) << item.error().debug_text();
        EXPECT_EQ(item->file_size, c.size);
        EXPECT_EQ(item->file_name, path.filename().string());
        EXPECT_EQ(item->content_type, "application/pdf");
        EXPECT_EQ(item->source, std::filesystem::canonical(path));
        EXPECT_EQ(item->spool, m_store.spool_dir() / std::string(account) / item->id);
        EXPECT_EQ(item->state, records::QueueItemState::Queued);
        EXPECT_EQ(item->account, account);
        EXPECT_FALSE(item->destination);
        // A UUID in text form has 36 characters, and the one at index 14 is its version digit; 4
        // marks a random one.
        EXPECT_EQ(item->id.size(), 36u);
        EXPECT_EQ(item->id[14], '4');

        // A SHA-256 digest is 32 bytes, which base64 turns into 44 characters, padding included.
        EXPECT_EQ(item->checksum.size(), 44u);
        EXPECT_EQ(item->checksum, openssl_checksum(path));
        EXPECT_EQ(item->checksum, *hash_file(path));
        EXPECT_EQ(*hash_file(item->spool), item->checksum);
        ASSERT_EQ(item->part_checksums.size(), c.parts);
        for (std::size_t i = 0; i < c.parts; ++i) {
            // The last part holds only what is left: with part_size + 1 bytes, part 1 has length
            // 1.
            auto const length = std::min(part_size, c.size - i * part_size);
            EXPECT_EQ(item->part_checksums[i], openssl_checksum(path, i * part_size, length))
                << c.size << " part " << i;
        }
        EXPECT_EQ(mode_of(item->spool), 0600u);
    }
    EXPECT_EQ(mode_of(m_store.spool_dir() / std::string(account)), 0700u);
    for (auto const& name : spool_files())
        EXPECT_FALSE(name.ends_with(".partial")) << name;
}

TEST_F(Spool, TheCopysNameReachesTheDiskBeforeItsItemIsGiven)
{
    auto const path = file("in/Scan.pdf", 1000);
    // The body runs in a child and reports by exit status, so it returns numbers instead of using
    // EXPECT, whose failures would stay in the child.
    int const status = testing::in_child_seeing_file_calls([&](testing::SeenFileCalls const& seen) {
        auto const item = stage_file(m_store, account, path);
        if (!item)
            return 1;
        // A rename is sure to survive a crash only once the folder holding the name is synced. An
        // empty answer means that order was kept; otherwise the text says what was seen.
        auto const order = seen.synced_after_rename(item->spool, {item->spool.parent_path()});
        std::fprintf(stderr, "%s", order.c_str());
        return order.empty() ? 0 : 2;
    });
    if (status == testing::filter_refused)
        GTEST_SKIP() << "the kernel refused the filter that sees the file calls";
    EXPECT_EQ(status, 0) << "1: not staged; 2: its folder was not synced after the rename";
}

TEST_F(Spool, RefusalsInTheirOrder)
{
    file("in/empty.pdf", 0);
    std::filesystem::create_directories(m_temp.path() / "in" / "Letters.pdf");
    std::filesystem::create_directories(m_temp.path() / "in" / "Letters");
    auto const target = file("in/real.pdf", 10);
    std::filesystem::create_symlink(target, m_temp.path() / "in" / "link.pdf");
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so a
    // staging that did that would hang this test.
    ASSERT_EQ(::mkfifo((m_temp.path() / "in" / "pipe.pdf").c_str(), 0600), 0);
    {
        // A sparse file one byte over 5 GiB is refused before anything is read.
        int const fd = ::open((m_temp.path() / "in" / "huge.pdf").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(largest_file + 1)), 0);
        ::close(fd);
    }
    file("in/~$Budget.xlsx", 5);
    file("in/.report.pdf", 5);
    file("in/archive.zip", 5);
    file("in/\xff"
         ".pdf",
         5);

    struct Case {
        std::string name;
        ErrorKind kind;
        std::string_view text;
    };
    // Names with two faults show which check comes first. missing.zip is refused for its type, not
    // as Io, so the type is judged before the file is looked up; Letters fails on its type while
    // Letters.pdf gets as far as being seen as a folder. The name with a NUL byte needs its
    // length, 13, spelled out: a C call would stop at the NUL and find real.pdf, yet the refusal
    // must come before its .zip ending is judged.
    Case const cases[] = {
        {"missing.pdf", ErrorKind::Io, "Local storage is unavailable"},
        {"missing.zip", ErrorKind::Invalid, "Choose a PDF, image or Office file"},
        {"empty.pdf", ErrorKind::Invalid, "Files must be between 1 byte and 5 GB"},
        {"huge.pdf", ErrorKind::Invalid, "Files must be between 1 byte and 5 GB"},
        {"Letters.pdf", ErrorKind::Invalid, "Choose individual local files"},
        {"Letters", ErrorKind::Invalid, "Choose a PDF, image or Office file"},
        {"link.pdf", ErrorKind::Invalid, "Choose individual local files"},
        {"pipe.pdf", ErrorKind::Invalid, "Choose individual local files"},
        {"~$Budget.xlsx", ErrorKind::Invalid, "Choose a PDF, image or Office file"},
        {".report.pdf", ErrorKind::Invalid, "Choose a PDF, image or Office file"},
        {"archive.zip", ErrorKind::Invalid, "Choose a PDF, image or Office file"},
        {std::string("real.pdf\0.zip", 13), ErrorKind::Invalid, "Choose individual local files"},
        {"\xff"
         ".pdf",
         ErrorKind::Invalid, "This file name is unsupported"}, // copied, then removed
    };
    for (auto const& c : cases) {
        auto const staged = stage_file(m_store, account, m_temp.path() / "in" / c.name);
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().kind(), c.kind) << c.name;
        EXPECT_EQ(staged.error().display_text(), c.text) << c.name;
    }
    EXPECT_TRUE(spool_files().empty());
}

TEST_F(Spool, AFileThatChangesDuringTheCopyIsRefusedAndLeavesNothing)
{
    // 64 MiB keeps the copy busy long enough for the writer, which adds a byte about every 200
    // microseconds, to change the file meanwhile.
    auto const path = file("in/growing.pdf", 64 << 20);
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        while (!stop) {
            (void)::write(fd, "y", 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto const staged = stage_file(m_store, account, path);
    // The writer is stopped and joined before the ASSERT, which returns from the test on failure;
    // destroying a thread that is still joinable ends the whole program.
    stop = true;
    writer.join();
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().invalid_text(), "This file changed while it was being added");
    EXPECT_TRUE(spool_files().empty());
}

// Someone who may write to the folder flips the name between the user's file and a link to a
// secret of the same size and last-write time. A staging either copies the user's file or refuses.
TEST_F(Spool, ANameFlippedToALinkNeverStagesTheLinkedFile)
{
    // The two files match in size and last-write time but differ in fill, so a wrong copy shows up
    // in its checksum.
    auto const real = file("in/real.pdf", 4096, 'r');
    auto const secret = file("home/.git-credentials", 4096, 's');
    std::filesystem::last_write_time(secret, std::filesystem::last_write_time(real));
    auto const real_checksum = *hash_file(real);
    auto const folder = m_temp.path() / "in";
    auto const name = folder / "report.pdf";
    auto const next_file = folder / "next-file";
    auto const next_link = folder / "next-link";
    ASSERT_EQ(::link(real.c_str(), name.c_str()), 0);

    std::atomic<bool> stop = false;
    // rename replaces the name in one step, so it exists at every moment and a staging has no
    // reason to report a missing file. Results are ignored on purpose: in the first pass next_file
    // and name are the same file, for which rename does nothing, so next_file stays, the next link
    // call fails, and the rename after it still works because name is a link by then.
    std::thread flipper([&] {
        while (!stop) {
            (void)::link(real.c_str(), next_file.c_str());
            (void)::rename(next_file.c_str(), name.c_str());
            (void)::symlink(secret.c_str(), next_link.c_str());
            (void)::rename(next_link.c_str(), name.c_str());
        }
    });
    int wrong = 0;
    for (int i = 0; i < 3'000; ++i) {
        auto const staged = stage_file(m_store, account, name);
        // Meeting the link is a legitimate refusal, but it must be of kind Invalid; an Io error
        // here would mean that the flipping surfaced as a storage failure.
        if (!staged) {
            EXPECT_EQ(staged.error().kind(), ErrorKind::Invalid) << staged.error().debug_text();
            continue;
        }
        if (staged->checksum != real_checksum || *hash_file(staged->spool) != real_checksum)
            ++wrong;
        // Accepted copies are removed, so whatever the final check finds was left by a refused
        // staging.
        std::filesystem::remove(staged->spool);
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(spool_files().empty());
}

TEST_F(Spool, AFileSwappedSinceTheCallerCheckedItIsRefused)
{
    auto const path = file("in/a.pdf", 10);
    struct stat checked = {};
    ASSERT_EQ(::lstat(path.c_str(), &checked), 0);
    // Device and inode together identify the file the caller looked at; while they still match,
    // staging goes ahead.
    auto const same = stage_file(m_store, account, path, FileIdentity{checked.st_dev, checked.st_ino});
    ASSERT_TRUE(same) << same.error().debug_text();
    std::filesystem::remove(same->spool);

    // The second file is made while the first still exists, so the two cannot share an inode
    // number. Size and content are equal, which leaves the identity as the telling difference.
    auto const other = file("in/other.pdf", 10);
    std::filesystem::rename(other, path);
    auto const swapped = stage_file(m_store, account, path, FileIdentity{checked.st_dev, checked.st_ino});
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().invalid_text(), "This file changed while it was being added");
    EXPECT_TRUE(spool_files().empty());
}

TEST_F(Spool, CopyStopsPastTheSizeCheckedAtTheStart)
{
    auto const path = file("in/a.pdf", 3 * read_size);
    auto const target = m_temp.path() / "copy.partial";
    // The source is three reads long and the limit is one, so the copy must stop before its end.
    auto const stopped = copy_and_hash(path, target, read_size);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().invalid_text(), "This file changed while it was being added");
    // file_size throws for a file that is missing, so this also shows that a stopped copy stays at
    // the target. Removing it falls to the caller, and the leftover serves the next check as a
    // target that is not new.
    EXPECT_LE(std::filesystem::file_size(target), read_size); // nothing past the limit is written

    // The target must be new.
    EXPECT_EQ(copy_and_hash(path, target).error().kind(), ErrorKind::Io);
    EXPECT_EQ(hash_file(m_temp.path() / "nothing.pdf").error().kind(), ErrorKind::Io);
}

TEST_F(Spool, EnqueueFilesIsAllOrNothing)
{
    records::Destination const destination{
        .client_uuid = "c1", .client_name = "Acme", .folder_name = "Files", .destination = "root"};
    auto const a = file("in/a.pdf", 10);
    auto const b = file("in/b.zip", 10);
    auto const c = file("in/c.pdf", 10);

    // An empty list succeeds and stores nothing.
    EXPECT_TRUE(enqueue_files(m_store, account, {}, destination));
    EXPECT_TRUE(store::list_queue_items(m_store, account)->empty());

    // a.pdf can be staged, b.zip is refused for its type, and the missing file would give Io. The
    // error of the first file to fail is the one reported, and the copy of a.pdf must go with it.
    std::vector<std::filesystem::path> const refused = {a, b, m_temp.path() / "in" / "missing.pdf"};
    auto const failed = enqueue_files(m_store, account, refused, destination);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().invalid_text(), "Choose a PDF, image or Office file"); // the second's, not the third's Io
    EXPECT_TRUE(store::list_queue_items(m_store, account)->empty());
    EXPECT_TRUE(spool_files().empty());

    // Staged, but its source path is not text: storing fails and every copy goes.
    auto const not_text = file("in/\xff/d.pdf", 10);
    std::vector<std::filesystem::path> const unstorable = {a, not_text};
    auto const unstored = enqueue_files(m_store, account, unstorable, destination);
    ASSERT_FALSE(unstored);
    EXPECT_EQ(unstored.error().display_text(), "Saved data is invalid");
    EXPECT_TRUE(store::list_queue_items(m_store, account)->empty());
    EXPECT_TRUE(spool_files().empty());

    // The queue keeps the order given, not the order of names. Naming c.pdf twice is no error: it
    // yields two items, each with its own id and its own copy.
    std::vector<std::filesystem::path> const good = {c, a, c};
    ASSERT_TRUE(enqueue_files(m_store, account, good, destination));
    auto const items = *store::list_queue_items(m_store, account);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].file_name, "c.pdf");
    EXPECT_EQ(items[1].file_name, "a.pdf");
    EXPECT_EQ(items[2].file_name, "c.pdf");
    EXPECT_NE(items[0].id, items[2].id);
    for (auto const& item : items) {
        EXPECT_EQ(item.destination, destination);
        EXPECT_TRUE(std::filesystem::exists(item.spool));
    }
    EXPECT_EQ(spool_files().size(), 3u);
}

// Runs `body` in a child with an empty /proc (a mount namespace of its own, in a user namespace
// so that no privilege is needed); gives what the child wrote, or none where the system allows
// no such namespace.
template <typename Body>
std::optional<std::string> without_proc(Body body)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return std::nullopt;
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Both ids are read before unshare: in a new user namespace without a mapping, getuid and
        // getgid give the overflow id instead.
        auto const uid = std::to_string(::getuid());
        auto const gid = std::to_string(::getgid());
        auto const write_to = [](char const* path, std::string const& text) {
            int const fd = ::open(path, O_WRONLY | O_CLOEXEC);
            // The kernel takes an id map in one write only, so a short write counts as failure and
            // is not continued.
            bool const written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0)
                ::close(fd);
            return written;
        };
        // The order matters. An unprivileged process must deny setgroups before it may write
        // gid_map, and all three /proc files must be written before the tmpfs covers /proc. Each
        // map sends one id to itself: user 1000 writes 1000 1000 1. Marking the mounts private
        // keeps mount changes from spreading between namespaces. The first step to fail ends the
        // child with 77, which the parent reads as not available.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_to("/proc/self/setgroups", "deny")
            || !write_to("/proc/self/uid_map", uid + " " + uid + " 1\n")
            || !write_to("/proc/self/gid_map", gid + " " + gid + " 1\n")
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            ::_exit(77);
        // The child then leaves through _exit, which runs no destructors, so the fixture's
        // objects, copied by fork, are cleaned up by the parent alone.
        std::string const said = body();
        (void)::write(pipe_fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buffer[4096];
    // read gives 0 once the child is gone, but only because the parent has closed its own write
    // end. Reading before waitpid also keeps a child with much to say from blocking on a full
    // pipe.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    // A failed fork ends up here too, with nothing read. An empty string is a real answer from a
    // child that ran, and differs from none.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 77)
        return std::nullopt;
    return said;
}

TEST_F(Spool, StagingNeedsNoProcFileSystem)
{
    // Reached through a linked folder and a relative name: the item still names the file itself.
    auto const path = file("in/Scan.pdf", 1000);
    std::filesystem::create_directory_symlink(m_temp.path() / "in", m_temp.path() / "link");
    auto const said = without_proc([&]() -> std::string {
        // Checked first, so that a pass cannot come from a /proc that was still in view.
        if (std::filesystem::exists("/proc/self/fd"))
            return "/proc is still there";
        // The change of working folder stays in the child; the test process keeps its own.
        if (::chdir(m_temp.path().c_str()) != 0)
            return "no working folder";
        // A link among the folders is accepted, unlike a link as the file itself, and the item's
        // source must come out as the resolved path.
        auto const item = stage_file(m_store, account, "link/Scan.pdf");
        return item ? item->source.string() : item.error().debug_text();
    });
    if (!said)
        GTEST_SKIP() << "this system gives no user and mount namespace to hide /proc in";
    // Failures in the child come back as text as well, so a mismatch here prints their cause.
    EXPECT_EQ(*said, std::filesystem::canonical(path).string());
    // Only the mounts were separate: the copy made by the child lies in the same spool folder the
    // parent sees.
    ASSERT_EQ(spool_files().size(), 1u);
}

} // namespace
} // namespace vensilor::spool
