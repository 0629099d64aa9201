/*
 * Checks how names sent by the service become local file and folder names. Sanitizing replaces
 * single characters, and local_name builds on that with rules for leading dots, allowed types and
 * length, returning either a usable name or one fixed refusal. The remaining tests cover the short
 * session folder name and the name given to a copy of the user's changes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/editing/edit_names.hpp"
#include "base/utf8.hpp"

namespace vensilor::editing {
namespace {

// Counts code points, not bytes. The count stops at the first position that yields none, so it is
// a full count just for valid UTF-8.
std::size_t characters(std::string const& text)
{
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size() && base::next_code_point(text, at))
        ++count;
    return count;
}

TEST(EditNames, ForbiddenAndControlCharactersBecomeUnderscores)
{
    EXPECT_EQ(sanitize_file_name("a<b>c:d\"e/f\\g|h?i*j.pdf"), "a_b_c_d_e_f_g_h_i_j.pdf");
    // The explicit length of 16 keeps the text after the embedded NUL, where a plain literal would
    // end at "nul".
    EXPECT_EQ(sanitize_file_name(std::string("nul\0tab\tdel\x7f.pdf", 16)), "nul_tab_del_.pdf");
    // U+0085 and U+009F are two bytes each but become one underscore each, while U+00A0, just past
    // that control range, is kept.
    EXPECT_EQ(sanitize_file_name("c1\xc2\x85\xc2\x9f end\xc2\xa0.pdf"), "c1__ end\xc2\xa0.pdf");
    EXPECT_EQ(sanitize_file_name("caf\xc3\xa9 $(x);`y`.docx"), "caf\xc3\xa9 $(x);`y`.docx");
}

TEST(EditNames, EveryServerNameStaysOneNameInsideItsFolder)
{
    struct Case {
        std::string server;
        std::string local;
    };
    // In the second case the slashes become underscores, giving ".._.._.._etc_passwd.txt", and
    // then the leading dots go, leaving "_.._.._etc_passwd.txt".
    for (auto const& [server, local] : {
             Case{"..report.pdf", "report.pdf"},
             Case{"../../../etc/passwd.txt", "_.._.._etc_passwd.txt"},
             Case{"/etc/cron.d/x.csv", "_etc_cron.d_x.csv"},
             Case{std::string("evil\0.pdf.docx", 14), "evil_.pdf.docx"},
             Case{"line\nbreak\r.xlsx", "line_break_.xlsx"},
             Case{"<b>.pdf", "_b_.pdf"},
             Case{"bad\xff\xfe.pdf", "bad\xef\xbf\xbd\xef\xbf\xbd.pdf"},
         }) {
        auto const name = local_name(server);
        ASSERT_TRUE(name) << server;
        EXPECT_EQ(*name, local);
        EXPECT_EQ(name->find('/'), std::string::npos);
        EXPECT_NE(*name, "..");
    }
}

TEST(EditNames, NamesThatCannotBeEditedAreRefused)
{
    for (std::string const& server : std::vector<std::string>{"", "...", ".pdf", "..pdf", "archive.zip", "no extension",
                                                              "~$lock.docx", std::string(300, ' ') + ".pdf"}) {
        auto const name = local_name(server);
        ASSERT_FALSE(name) << server;
        EXPECT_EQ(name.error().invalid_text(), cannot_edit_type);
    }
}

TEST(EditNames, LongNamesKeepTheirExtensionWithinEightyCharacters)
{
    std::string const eighty = std::string(75, 'a') + ".xlsx";
    EXPECT_EQ(*local_name(eighty), eighty);
    // 76 letters and five for ".xlsx" make 81 characters, so one letter goes and the extension
    // stays whole.
    EXPECT_EQ(*local_name(std::string(76, 'a') + ".xlsx"), std::string(75, 'a') + ".xlsx");
    EXPECT_EQ(*local_name(std::string(300, 'b') + ".pdf"), std::string(76, 'b') + ".pdf");
    // A blank at the cut is dropped, so the name comes out shorter.
    EXPECT_EQ(*local_name(std::string(74, 'a') + " tail.xlsx"), std::string(74, 'a') + ".xlsx");
}

TEST(EditNames, WideCharactersStayWithinTheFileSystemsNameLength)
{
    // Here the byte limit decides: 75 of these characters and ".docx" are 80 characters but 305
    // bytes, too long for a 255-byte file name.
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "\xf0\x9f\x98\x80"; // four bytes each
    auto const name = local_name(wide + ".docx");
    ASSERT_TRUE(name);
    EXPECT_LE(name->size(), local_name_byte_limit);
    EXPECT_LE(characters(*name), local_name_limit);
    EXPECT_TRUE(name->ends_with(".docx"));
    EXPECT_TRUE(base::is_valid_utf8(*name));
    EXPECT_LE(name->size() - 5 + 8, 255u); // the download's "{stem}.partial"
}

TEST(EditNames, FolderNamesSkipTheHyphens)
{
    EXPECT_EQ(folder_name("0f3c2a9e-41d7-4b8a-9c1e-123456789abc"), "0f3c2a9e41d7");
}

TEST(EditNames, MyChangesGoesBeforeTheExtension)
{
    EXPECT_EQ(my_changes_name("report.docx"), "report (my changes).docx");
    EXPECT_EQ(my_changes_name("a.b.xlsx"), "a.b (my changes).xlsx");
    EXPECT_EQ(my_changes_name("README"), "README (my changes)");
    // A leading dot starts no extension, so the suffix goes at the end.
    EXPECT_EQ(my_changes_name(".profile"), ".profile (my changes)");
}

} // namespace
} // namespace vensilor::editing
