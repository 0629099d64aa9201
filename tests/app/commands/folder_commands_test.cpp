/*
 * Runs the create_folder and rename_folder commands with JSON arguments against a test service
 * that records what it receives. Each call comes back as one string, starting with "result" and
 * the data on success or "message" and a sentence on failure. The tests compare that string, then
 * the recorded targets and bodies, so they cover both what the user is told and what was sent.
 * Most calls need sign_in() first, as a signed-out call with good ids is answered with a request
 * to sign in.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_fixture.hpp"

namespace vensilor::commands {
namespace {

// The rename test succeeds only if the service's data holds year_end as a folder of the client
// bakery.
constexpr char bakery[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";
constexpr char year_end[] = "683447c1-0cc8-4f11-9d4e-abbd1fcfb980";
constexpr char unavailable[] = "message This Client or folder is unavailable";

// Here testing means vensilor::testing, which name lookup finds before GoogleTest's own namespace.
class FolderCommandsTest : public testing::CommandTest {
protected:
    // Keeps the order of requests(), so a body can be matched to the call that sent it.
    std::vector<std::string> bodies() const
    {
        std::vector<std::string> out;
        for (auto const& request : m_service->requests())
            out.push_back(request.body);
        return out;
    }
};

TEST_F(FolderCommandsTest, CreateSendsTheNameAsGivenAndTheParentOrNull)
{
    sign_in();
    std::string const c = bakery;
    // The outer spaces and the double space inside must reach the service untouched; the first
    // expected body below repeats them exactly.
    auto const top = call("create_folder", R"({"client":")" + c + R"(","parent":null,"name":" Payroll  2025 "})");
    ASSERT_TRUE(top.starts_with("result {\"data\":{")) << top;
    auto const inner
        = call("create_folder", R"({"client":")" + c + R"(","parent":")" + year_end + R"(","name":"VAT"})");
    ASSERT_TRUE(inner.starts_with("result {\"data\":{")) << inner;
    // Absent is null as well; the service refuses the empty name, and says so.
    EXPECT_EQ(call("create_folder", R"({"name":"","client":")" + c + R"("})"),
              "message The server could not accept this request (422)");
    // Three equal targets: the parent travels in the body as parent_uuid, never in the path, and
    // the empty name is sent too instead of being refused locally.
    EXPECT_EQ(targets(), std::vector<std::string>(3, "POST /api/v1/clients/" + c + "/folders"));
    EXPECT_EQ(bodies(),
              (std::vector<std::string>{R"({"name":" Payroll  2025 ","parent_uuid":null})",
                                        R"({"name":"VAT","parent_uuid":")" + std::string(year_end) + R"("})",
                                        R"({"name":"","parent_uuid":null})"}));

    // The new folder is listed under its parent, with the name the service keeps.
    auto const listed = call("browse_folders", R"({"client":")" + c + R"(","folder":")" + year_end + R"(","page":1})");
    // Browsing comes after the exact comparisons above, which a further request could upset.
    EXPECT_NE(listed.find(R"("name":"VAT")"), std::string::npos) << listed;
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(FolderCommandsTest, RenameSendsOnlyTheNameToTheFoldersPath)
{
    sign_in();
    std::string const c = bakery;
    std::string const braced = "{" + std::string(year_end) + "}";
    auto const renamed
        = call("rename_folder", R"({"client":")" + c + R"(","folder":")" + braced + R"(","name":"Year end"})");
    ASSERT_TRUE(renamed.starts_with("result {\"data\":{")) << renamed;
    EXPECT_NE(renamed.find(R"("name":"Year end")"), std::string::npos) << renamed;
    // The braces go into the path, and the service finds the folder by them.
    EXPECT_EQ(targets(), std::vector<std::string>{"PATCH /api/v1/clients/" + c + "/folders/{" + year_end + "}"});
    // The body has no parent_uuid, so a rename says nothing about where the folder sits.
    EXPECT_EQ(bodies(), std::vector<std::string>{R"({"name":"Year end"})"});
}

TEST_F(FolderCommandsTest, RefusalsAndFailuresAreNeverLogged)
{
    std::string const c = bakery;
    std::string const f = year_end;
    sign_in();
    struct Case {
        std::string command;
        std::string args;
        std::string answer;
    };
    // An empty parent is refused, unlike a null or absent one. The id followed by /../x shows that
    // a valid beginning is not enough: the whole text must be an id before it may enter a path.
    std::vector<Case> const cases = {
        {"create_folder", R"({"client":")" + c + R"(","parent":"","name":"A"})", unavailable},
        {"create_folder", R"({"client":"../../auth/logout","name":"A"})", unavailable},
        {"rename_folder", R"({"client":")" + c + R"(","folder":")" + f + R"(/../x","name":"A"})", unavailable},
        {"rename_folder", R"({"client":"","folder":")" + f + R"(","name":"A"})", unavailable},
        // Braces hold the hyphenated form only.
        {"create_folder", R"({"client":"{5e6a0a2edd70434d81d77cffb7decc0c}","name":"A"})", unavailable},
        {"create_folder", R"({"client":")" + c + R"(","parent":"{683447c10cc84f119d4eabbd1fcfb980}","name":"A"})",
         unavailable},
        {"rename_folder", R"({"client":")" + c + R"(","folder":"{683447c10cc84f119d4eabbd1fcfb980}","name":"A"})",
         unavailable},
        {"create_folder", R"({"client":")" + c + R"(","parent":1,"name":"A"})",
         "message The command create_folder refused its argument parent: invalid type: integer `1`, expected a string"},
        {"create_folder", R"({"client":")" + c + R"("})",
         "message The command create_folder refused its argument name: missing field `name`"},
        {"rename_folder", R"({"client":")" + c + R"(","name":"A"})",
         "message The command rename_folder refused its argument folder: missing field `folder`"},
    };
    for (auto const& each : cases)
        EXPECT_EQ(call(each.command, each.args), each.answer) << each.args;
    // Every case above must be turned down before anything is sent.
    EXPECT_TRUE(m_service->requests().empty());

    // A name already taken among its siblings: the service's 409.
    EXPECT_EQ(call("create_folder", R"({"client":")" + c + R"(","name":"2024 Year-end"})"),
              "message The server could not accept this request (409)");
    // A 2xx without a JSON body.
    devservice::FaultScript no_content;
    // Matches a rename, whose path ends in a folder id, but not a create, which ends at /folders.
    no_content.path = "/api/v1/clients/*/folders/*";
    no_content.status = 204;
    m_service->add_fault(no_content);
    EXPECT_EQ(call("rename_folder", R"({"client":")" + c + R"(","folder":")" + f + R"(","name":"B"})"),
              "message The connection failed. Check your internet connection and retry");

    // Signed out, after the ids have passed.
    sign_out_locally();
    EXPECT_EQ(call("create_folder", R"({"client":")" + c + R"(","name":"A"})"), "message Sign in to continue");
    // The malformed folder x still gets the unavailable answer while signed out, which shows that
    // ids are checked before the sign-in.
    EXPECT_EQ(call("rename_folder", R"({"client":")" + c + R"(","folder":"x","name":"A"})"), unavailable);
    EXPECT_EQ(call("rename_folder", R"({"client":")" + c + R"(","folder":")" + f + R"(","name":"A"})"),
              "message Sign in to continue");
    // The two are the create answered with 409 and the rename answered with 204; the signed-out
    // calls add none.
    EXPECT_EQ(m_service->requests().size(), 2u);
    EXPECT_TRUE(log_lines().empty());
    EXPECT_TRUE(events().empty());
}

} // namespace
} // namespace vensilor::commands
