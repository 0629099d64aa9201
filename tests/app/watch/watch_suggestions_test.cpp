/*
 * Checks how folders to watch are suggested and how one is taken off the list. A year is read from
 * a subfolder's name, the subfolder with the highest year is offered first and the print folder
 * after it, and folders already watched are left out. The suggestion tests use real folders under
 * a scratch folder, while the year and removal tests work on plain values.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/watch/watch_suggestions.hpp"
#include "support/test_app.hpp"

namespace vensilor::watch {
namespace {

using records::WatchedFolder;
using records::WatchSuggestion;

TEST(WatchSuggestions, YearsOfSubfolderNames)
{
    struct Case {
        std::string name;
        std::optional<std::uint32_t> year;
    };
    // The name must be a capital TY, at most one plus sign, then digits to the end. Numbers below
    // 100 have 2000 added, so TY5 gives 2005 and TY99 gives 2099, while TY100 stays 100. The
    // largest 32-bit value is accepted, and one more gives no year instead of wrapping round to 0.
    for (Case const& c : std::vector<Case>{{"TY2024", 2024},
                                           {"TY24", 2024},
                                           {"TY+24", 2024},
                                           {"TY5", 2005},
                                           {"TY99", 2099},
                                           {"TY100", 100},
                                           {"TY0", 2000},
                                           {"TY4294967295", 4294967295u},
                                           {"TY4294967296", std::nullopt},
                                           {"ty2024", std::nullopt},
                                           {"TY 2024", std::nullopt},
                                           {"TY-24", std::nullopt},
                                           {"TY+", std::nullopt},
                                           {"TY", std::nullopt},
                                           {"TY2024a", std::nullopt},
                                           {"TY++24", std::nullopt},
                                           {"XTY2024", std::nullopt}}) {
        EXPECT_EQ(tax_year_of(c.name), c.year) << c.name;
    }
}

class SuggestionFolders : public ::testing::Test {
protected:
    std::filesystem::path root() const { return m_scratch.path() / "ProPDF"; }
    std::filesystem::path documents() const { return m_scratch.path() / "Documents"; }

    void make_folders(std::vector<std::string> const& names)
    {
        for (auto const& name : names)
            std::filesystem::create_directories(root() / name);
    }

    // Nothing creates this folder in these tests, yet it is expected as a suggestion: it need not
    // exist.
    WatchSuggestion print() const { return {documents() / "Vensilor Print", "Vensilor Print"}; }
    WatchSuggestion year(std::string const& name) const { return {root() / name, "ProSeries PDFs (" + name + ")"}; }

    testing::ScratchDir m_scratch;
};

TEST_F(SuggestionFolders, NewestYearFolderFirstThenThePrintFolder)
{
    // TY24 counts as 2024 and beats 2023, 2022 and 100. The lower-case ty2030 would win if case
    // were ignored.
    make_folders({"TY2023", "TY24", "TY2022", "TY100", "ty2030", "Archive"});
    // As a folder this would be the newest, so it shows that plain files are passed over.
    std::ofstream(root() / "TY2025") << "a file, not a folder";
    EXPECT_EQ(suggest_watch_folders(documents(), root(), {}), (std::vector{year("TY24"), print()}));

    // These join the folders made above. TY99 means 2099 and so comes before 2030, and still only
    // one year folder is offered.
    make_folders({"TY99", "TY2030"});
    EXPECT_EQ(suggest_watch_folders(documents(), root(), {}), (std::vector{year("TY99"), print()}));

    // Without a root, with one that cannot be listed, or with no year folder in it.
    EXPECT_EQ(suggest_watch_folders(documents(), std::nullopt, {}), std::vector{print()});
    // A root that cannot be listed is no error: the year suggestion is simply absent.
    EXPECT_EQ(suggest_watch_folders(documents(), root() / "missing", {}), std::vector{print()});
    EXPECT_EQ(suggest_watch_folders(documents(), documents(), {}), std::vector{print()});
}

TEST_F(SuggestionFolders, WatchedFoldersAreLeftOut)
{
    make_folders({"TY2024"});
    // The trailing slash must not hide the match, nor the double slash and final dot in the entry
    // added below: paths are compared by the place they name, not as raw text.
    std::vector<WatchedFolder> watched{{.path = documents() / "Vensilor Print/"}};
    EXPECT_EQ(suggest_watch_folders(documents(), root(), watched), std::vector{year("TY2024")});
    watched.push_back({.path = root().string() + "//TY2024/."});
    // Both candidates are now watched, so the result is empty.
    EXPECT_TRUE(suggest_watch_folders(documents(), root(), watched).empty());
    // Letter case matters.
    std::vector<WatchedFolder> other_case{{.path = root() / "ty2024"}};
    EXPECT_EQ(suggest_watch_folders(documents(), root(), other_case), (std::vector{year("TY2024"), print()}));
}

TEST(WatchedFolderList, RemovesEveryEntryOfThePathAndKeepsTheOrder)
{
    // The first and third entries spell the same path differently and both must go. The since
    // values number the entries, so the comparison shows which ones were kept and in what order;
    // /a/scans stays because case counts.
    std::vector<WatchedFolder> folders{{.path = "/a/Scans", .since = 1},
                                       {.path = "/a/Inbox", .since = 2},
                                       {.path = "/a//Scans/", .since = 3},
                                       {.path = "/a/scans", .since = 4},
                                       {.path = "/a/Print", .since = 5}};
    remove_watched_folder_entry(folders, "/a/Scans");
    EXPECT_EQ(folders,
              (std::vector<WatchedFolder>{{.path = "/a/Inbox", .since = 2},
                                          {.path = "/a/scans", .since = 4},
                                          {.path = "/a/Print", .since = 5}}));
    // A path that is not on the list changes nothing.
    remove_watched_folder_entry(folders, "/a/Elsewhere");
    EXPECT_EQ(folders.size(), 3u);
}

} // namespace
} // namespace vensilor::watch
