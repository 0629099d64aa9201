/*
 * Checks how a working copy is judged open, closed or unknown, and how that judgement carries over
 * to a whole folder. Each test puts real files under a scratch folder and probes them, with the
 * copy held by another process, with a lock file beside it, or with neither. Closed needs an
 * Office type, since a free file of another type yields Unknown.
 */
#include <gtest/gtest.h>

#include "app/editing/copy_state.hpp"
#include "app/editing/editing_files.hpp"
#include "support/test_app.hpp"

namespace vensilor::editing {
namespace {

using testing::FileHolder;
using testing::write_file;

class CopyStateTest : public ::testing::Test {
protected:
    std::filesystem::path copy(std::string const& name)
    {
        auto const path = m_scratch.path() / "E" / name;
        write_file(path, "the user's work");
        return path;
    }

    testing::ScratchDir m_scratch;
};

TEST_F(CopyStateTest, AFreeCopyIsClosedOnlyForOfficeTypes)
{
    struct Case {
        char const* name;
        CopyState expected;
    };
    for (auto const& [name, expected] : {
             Case{"report.docx", CopyState::Closed},
             Case{"Budget.XLSX", CopyState::Closed},
             Case{"old.doc", CopyState::Closed},
             Case{"deck.pptx", CopyState::Closed},
             Case{"scan.pdf", CopyState::Unknown},
             Case{"notes.txt", CopyState::Unknown},
             Case{"no extension", CopyState::Unknown},
         }) {
        EXPECT_EQ(edit_copy_closed(copy(name)), expected) << name;
        // Clearing the folder leaves each case with just its own file, as copy() writes the next
        // one into the same place.
        std::filesystem::remove_all(m_scratch.path() / "E");
    }
}

TEST_F(CopyStateTest, AMissingCopyIsUnknown)
{
    EXPECT_EQ(edit_copy_closed(m_scratch.path() / "E" / "gone.docx"), CopyState::Unknown);
}

TEST_F(CopyStateTest, AnotherProcessHoldingTheCopyKeepsItOpenUntilItLetsGo)
{
    auto const path = copy("report.docx");
    FileHolder holder(path);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(edit_copy_closed(path), CopyState::Open);
    EXPECT_TRUE(folder_in_use(path.parent_path()));
    // The probe broke no lease of the holder and left none of its own.
    EXPECT_EQ(edit_copy_closed(path), CopyState::Open);

    // The same path is probed before and after the release, so the holder alone accounts for the
    // change from Open to Closed.
    holder.release();
    EXPECT_EQ(edit_copy_closed(path), CopyState::Closed);
    EXPECT_FALSE(folder_in_use(path.parent_path()));
}

TEST_F(CopyStateTest, OfficeLockFilesBesideTheCopyKeepItOpen)
{
    // The first name is report.docx with its leading "re" replaced by "~$", which makes
    // ~$port.docx; the second wraps the full name. Both must be matched to the copy.
    for (char const* lock : {"~$port.docx", ".~lock.report.docx#"}) {
        auto const path = copy("report.docx");
        write_file(path.parent_path() / lock, "user,host");
        EXPECT_EQ(edit_copy_closed(path), CopyState::Open) << lock;
        EXPECT_TRUE(folder_in_use(path.parent_path())) << lock;
        std::filesystem::remove(path.parent_path() / lock);
        EXPECT_EQ(edit_copy_closed(path), CopyState::Closed) << lock;
    }
}

TEST_F(CopyStateTest, LockFileNamesAreTheOfficeSuitesOwn)
{
    EXPECT_TRUE(is_office_lock_name("~$report.docx"));
    EXPECT_TRUE(is_office_lock_name(".~lock.report.docx#"));
    EXPECT_FALSE(is_office_lock_name("report.docx"));
    EXPECT_FALSE(is_office_lock_name("$~report.docx"));
    EXPECT_FALSE(is_office_lock_name(".lock.report.docx#"));
}

TEST_F(CopyStateTest, AFolderOfFreeFilesOrNoFolderIsNotInUse)
{
    // A free PDF counts as Unknown, not Closed, yet its folder must not count as in use.
    auto const path = copy("report.pdf");
    write_file(path.parent_path() / "other.txt", "x");
    EXPECT_FALSE(folder_in_use(path.parent_path()));
    EXPECT_FALSE(folder_in_use(m_scratch.path() / "none"));
}

} // namespace
} // namespace vensilor::editing
