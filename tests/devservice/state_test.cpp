#include <fstream>
#include <string>

#include "https_client.hpp"

namespace vensilor::devservice::testing {
namespace {

using nlohmann::json;

constexpr char const* contact_sheet = "9823beb1-e6ba-4ad7-8de4-5321ad915a36"; // version 2

class StateTest : public ServiceTest {
protected:
    Answer put(std::string const& url, std::string const& bytes)
    {
        return send({"PUT", url, {"Content-Type: text/csv", "x-amz-checksum-sha256: " + checksum_of(bytes)}, bytes});
    }

    json version_body(std::uint32_t base, std::string const& bytes, char const* operation) const
    {
        return json{{"base_version", base},           {"checksum", checksum_of(bytes)},
                    {"content_type", "text/csv"},     {"file_name", "Client contact sheet.docx"},
                    {"file_size", bytes.size()},      {"operation_uuid", operation},
                    {"part_checksums", json::array()}};
    }
};

// What a demo had when the service stopped is there when it starts again: the sign-in, a made
// folder, a saved version, an upload still open and the addresses handed out before.
TEST_F(StateTest, ARestartedServiceGoesOnWhereItStopped)
{
    start({}, KeptState::in_file);
    const std::string token = service().issue_token();
    const Answer made
        = post_json(api("/clients/" + std::string(bakery) + "/folders"), token, {{"name", "Kept across a restart"}});
    ASSERT_EQ(made.status, 201) << made.body;

    const std::string uploads = api("/files/" + std::string(contact_sheet) + "/uploads");
    const std::string saved = "name,phone\nHarbour Street Bakery,01632 960124\n";
    const Answer first = post_json(uploads, token, version_body(2, saved, "61111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(first.status, 201) << first.body;
    const json first_session = first.json().at("data");
    ASSERT_EQ(put(first_session.at("transport").value("url", ""), saved).status, 200);
    ASSERT_EQ(
        post_json(api("/uploads/" + first_session.value("uuid", "") + "/complete"), token, {{"parts", json::array()}})
            .status,
        200);
    const Answer opened = get(api("/files/" + std::string(contact_sheet) + "/edit"), token);
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string download = opened.json().at("data").value("download_url", "");
    // Bytes that are not UTF-8 go through the file as they are.
    const std::string next = std::string("\xff\xfe binary \x00 save", 17);
    const Answer open_upload = post_json(uploads, token, version_body(3, next, "71111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(open_upload.status, 201) << open_upload.body;
    const json pending = open_upload.json().at("data");
    ASSERT_EQ(put(pending.at("transport").value("url", ""), next).status, 200);

    restart();

    const Answer folders = get(api("/clients/" + std::string(bakery) + "/folders?parent_uuid="), token);
    ASSERT_EQ(folders.status, 200) << "the sign-in did not outlive the restart: " << folders.body;
    EXPECT_NE(folders.body.find("\"Kept across a restart\""), std::string::npos) << folders.body;
    EXPECT_EQ(get(api("/files/" + std::string(contact_sheet) + "/edit"), token).json().at("data").value("version", 0),
              3);
    const Answer downloaded = send({"GET", download, {}, std::nullopt});
    EXPECT_EQ(downloaded.status, 200);
    EXPECT_EQ(downloaded.body, saved);

    // The open upload resumes as the same session and completes from the part sent before.
    const Answer resumed = post_json(uploads, token, version_body(3, next, "71111111-2222-4333-8444-555555555555"));
    ASSERT_EQ(resumed.status, 200) << resumed.body;
    EXPECT_EQ(resumed.json().at("data").value("uuid", ""), pending.value("uuid", ""));
    const Answer done
        = post_json(api("/uploads/" + pending.value("uuid", "") + "/complete"), token, {{"parts", json::array()}});
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json().at("data").at("file").value("version", 0), 4);
    EXPECT_EQ(service().file(contact_sheet)->bytes, next);

    // A reset is kept too: the next start is back at the demo data.
    service().reset();
    restart();
    EXPECT_EQ(get(api("/clients/" + std::string(bakery) + "/folders?parent_uuid="), token).status, 401);
    EXPECT_EQ(service().file(contact_sheet)->version, 2u);
}

TEST_F(StateTest, AStateFileThatCannotBeReadStopsTheStartAndSaysHowToStartAfresh)
{
    start();
    service().stop();
    Settings settings;
    settings.output_dir = dir();
    settings.state_file = dir() / "state.json";
    for (std::string const text : {"not json", R"({"format": 99, "workspace": {}})", R"({"format": 1})"}) {
        std::ofstream(settings.state_file) << text;
        auto started = Service::start(settings);
        ASSERT_FALSE(started.ok()) << text;
        EXPECT_NE(started.error().find(settings.state_file.string()), std::string::npos) << started.error();
        EXPECT_NE(started.error().find("remove it to start from the demo data again"), std::string::npos)
            << started.error();
    }
}

} // namespace
} // namespace vensilor::devservice::testing
