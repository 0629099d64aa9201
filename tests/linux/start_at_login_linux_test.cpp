// The autostart entry written into a scratch folder, read back by GLib as the session's
// autostart reader would, and checked with desktop-file-validate.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "linux/start_at_login_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Checks LinuxStartAtLogin by what it leaves on disk. Each fixture test works in a fresh scratch
// folder, where enable() writes the entry, is_enabled() reports it and disable() removes it. The
// result is judged from several sides: the exact bytes, the arguments GLib parses back out of the
// entry, and the verdict of desktop-file-validate, run through a shell. The quoting rule is also
// tested by itself through desktop_exec_line, which gives no line for arguments that an entry
// cannot hold.
struct Output {
    int status = -1;
    std::string text;
};

Output run(std::string const& command)
{
    Output out;
    // Error output is folded into the same pipe, so a validator's complaint ends up in text
    // whichever stream it uses.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    // Reads until fread yields 0, and only then is the pipe closed, so the command can write all
    // its output.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.text.append(buffer.data(), n);
    int const status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code. A command killed by a signal becomes -1, the
    // same as one that could not be started.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string read_text(fs::path const& path)
{
    // Binary mode keeps the bytes as written. A file that cannot be opened gives an empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The arguments that a reader of the entry gets back: the key file's string escapes, the field
// code escape and then the quoting rule, as GIO reads them.
std::vector<std::string> exec_arguments(fs::path const& entry)
{
    GKeyFile* file = g_key_file_new();
    // Stays empty when the file, the key or the command line cannot be read, so a broken entry
    // shows up as a mismatch in the caller's comparison.
    std::vector<std::string> arguments;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        // This call already undoes the key file's backslash escapes, so the line holds one level
        // of escaping less than the file.
        char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        std::string line = exec ? exec : "";
        g_free(exec);
        // Drops one sign of each pair and steps past the one that is kept: "100%%" becomes "100%",
        // and "%%%%" becomes "%%" and not a single sign.
        for (std::size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at)
            line.erase(at, 1);
        char** argv = nullptr;
        if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
            for (char** a = argv; *a; ++a)
                arguments.emplace_back(*a);
            g_strfreev(argv);
        }
    }
    g_key_file_free(file);
    return arguments;
}

// Gives each test its own scratch folder. The autostart folder inside it is not created here, so
// enable() has to make it.
class LinuxStartAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vensilor-autostart-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_scratch = pattern;
    }
    // Runs after a failed assertion in the test body as well, so entries do not pile up in the
    // temporary folder.
    void TearDown() override { fs::remove_all(m_scratch); }

    LinuxStartAtLogin entry(std::vector<std::string> command, fs::path folder = {})
    {
        // An empty folder stands for the usual one under the scratch folder; only the
        // blocked-folder test passes its own.
        return LinuxStartAtLogin(folder.empty() ? m_scratch / "autostart" : folder, "com.vensilor.desktop", "Vensilor",
                                 std::move(command));
    }

    fs::path m_scratch;
};

TEST_F(LinuxStartAtLoginTest, EntryIsWrittenValidReadBackAndRemoved)
{
    auto login = entry({"/opt/Vensilor App/vensilor", "--background"});
    EXPECT_FALSE(login.is_enabled());

    ASSERT_TRUE(login.enable());
    fs::path const path = m_scratch / "autostart" / "com.vensilor.desktop.desktop";
    EXPECT_EQ(login.entry_path(), path);
    EXPECT_TRUE(login.is_enabled());
    // Only the path is quoted, because of its space; the plain option stays bare.
    EXPECT_EQ(read_text(path),
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Vensilor\n"
              "Exec=\"/opt/Vensilor App/vensilor\" --background\nTerminal=false\n");
    // The expected mode is 0644: the owner may write, everyone may read, and nobody may execute.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto const validated = run("desktop-file-validate '" + path.string() + "'");
    EXPECT_EQ(validated.status, 0) << validated.text;
    EXPECT_EQ(validated.text, "");

    // Enabling again replaces the entry whole and leaves no scratch file beside it.
    ASSERT_TRUE(login.enable());
    EXPECT_EQ(std::distance(fs::directory_iterator(m_scratch / "autostart"), fs::directory_iterator()), 1);

    EXPECT_TRUE(login.disable());
    EXPECT_FALSE(login.is_enabled());
    EXPECT_FALSE(fs::exists(path));
    // Removed outside the program, or twice: there is nothing to remove, and that is a failure.
    EXPECT_FALSE(login.disable());
    EXPECT_FALSE(login.is_enabled());
}

TEST_F(LinuxStartAtLoginTest, ExecCarriesEveryArgumentExactly)
{
    std::vector<std::string> const executables = {
        "/opt/vensilor/vensilor",    "/home/a b/Vensilor Desktop/vensilor", "/home/o'neil/\"quoted\"/vensilor",
        "/tmp/back\\slash/vensilor", "/tmp/$HOME `id` $(id)/vensilor",      "/tmp/100% ;&|<>~*?#()/vensilor",
        "/tmp/Grüße/vensilor",
    };
    for (auto const& executable : executables) {
        SCOPED_TRACE(executable);
        // Each pass writes to the same entry file, so enable() must really replace the old one, or
        // the previous path would be read back.
        auto login = entry({executable, "--background"});
        ASSERT_TRUE(login.enable());
        // A full round trip: what was quoted and escaped on writing must come out of GLib's
        // parsers byte for byte.
        EXPECT_EQ(exec_arguments(login.entry_path()), (std::vector<std::string>{executable, "--background"}));
        auto const validated = run("desktop-file-validate '" + login.entry_path().string() + "'");
        EXPECT_EQ(validated.status, 0) << validated.text;
        EXPECT_EQ(validated.text, "");
    }
}

TEST_F(LinuxStartAtLoginTest, QuotingFollowsTheEntryFormat)
{
    struct Case {
        std::vector<std::string> arguments;
        char const* line;
    };
    // Two layers of escaping add up. In /a"b the quoting rule puts a backslash before the quote,
    // and the key file's string rule doubles it, so two are written. A backslash itself becomes
    // two and then four. An apostrophe needs the surrounding quotes but no backslash, a percent
    // sign is doubled without quotes, and an empty argument is written as "" so that it does not
    // vanish.
    Case const cases[] = {
        {{"/bin/vensilor", "--background"}, "/bin/vensilor --background"},
        {{"/a b/vensilor"}, "\"/a b/vensilor\""},
        {{"/a\"b"}, "\"/a\\\\\"b\""},
        {{"/a\\b"}, "\"/a\\\\\\\\b\""},
        {{"/a$b"}, "\"/a\\\\$b\""},
        {{"/a`b"}, "\"/a\\\\`b\""},
        {{"/a'b"}, "\"/a'b\""},
        {{"/100%"}, "/100%%"},
        {{"/x", ""}, "/x \"\""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(desktop_exec_line(c.arguments), c.line) << c.line;
    // A line break and a byte that is not valid UTF-8 yield no line at all, instead of an altered
    // argument.
    EXPECT_EQ(desktop_exec_line({"/a\nb"}), std::nullopt);
    EXPECT_EQ(desktop_exec_line({"/a\xff"}), std::nullopt);
}

TEST_F(LinuxStartAtLoginTest, EntryThatCannotBeWrittenFailsAndLeavesNothing)
{
    // Not UTF-8: the entry could not name it.
    auto unnamed = entry({"/tmp/\xff/vensilor", "--background"});
    EXPECT_FALSE(unnamed.enable());
    EXPECT_FALSE(unnamed.is_enabled());
    // No executable known.
    EXPECT_FALSE(entry({}).enable());
    // A bare program name is refused although it could be written as a line without any quoting.
    EXPECT_FALSE(entry({"vensilor", "--background"}).enable());

    // A file where the folder should be.
    std::ofstream(m_scratch / "blocked") << "x";
    // The parent of the requested folder is a regular file, so the folder cannot be created. This
    // holds for root too, which a test based on permissions could not ensure.
    auto blocked = entry({"/bin/vensilor", "--background"}, m_scratch / "blocked" / "autostart");
    EXPECT_FALSE(blocked.enable());
    EXPECT_FALSE(blocked.is_enabled());
    EXPECT_FALSE(blocked.disable()) << "there is no entry to remove";
}

TEST_F(LinuxStartAtLoginTest, EntryMadeOutsideTheProgramCounts)
{
    auto login = entry({"/bin/vensilor", "--background"});
    // enable() is not called here, and an ofstream does not create missing folders.
    fs::create_directories(m_scratch / "autostart");
    // The entry has no Exec line, yet it counts as enabled: the presence of the file decides, not
    // its content. The temporary stream closes at the end of this statement, so the text is on
    // disk before the checks.
    std::ofstream(login.entry_path()) << "[Desktop Entry]\n";
    EXPECT_TRUE(login.is_enabled());
    // disable() also removes an entry that this object did not write.
    EXPECT_TRUE(login.disable());
    EXPECT_FALSE(login.is_enabled());
}

} // namespace
} // namespace vensilor::platform::linux_desktop
