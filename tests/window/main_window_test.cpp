// The real program under Xvfb, driven through WebDriver.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/config/app_config.hpp"
#include "app/config/page_files.hpp"
#include "support/program_fixture.hpp"

namespace {

using nlohmann::json;
namespace config = vensilor::config;

std::string sha256_source(std::string const& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string base64(64, '\0');
    base64.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length))));
    return "'sha256-" + base64 + "'";
}

using MainWindowTest = vensilor::testing::ProgramFixture;

TEST_F(MainWindowTest, ShowsTheEmbeddedPageInTheConfiguredWindow)
{
    EXPECT_EQ(program().execute("return location.href"), "app://localhost/index.html");
    EXPECT_EQ(program().get("/title").value("value", ""), "Vensilor");
    json rect = program().get("/window/rect").value("value", json::object());
    EXPECT_EQ(rect.value("width", 0), 1000);
    EXPECT_EQ(rect.value("height", 0), 700);

    program().post("/window/rect", {{"width", 300}, {"height", 200}});
    rect = program().get("/window/rect").value("value", json::object());
    EXPECT_GE(rect.value("width", 0), 760);
    EXPECT_GE(rect.value("height", 0), 560);
    program().post("/window/rect", {{"width", 1000}, {"height", 700}});
}

TEST_F(MainWindowTest, PageLoadsItsStylesheetAndImagesUnderThePolicy)
{
    // A resource the policy refused would be missing here. An image still loading is not yet
    // complete; a refused one is complete with no size.
    ASSERT_TRUE(program().wait_for(
        "return document.readyState === 'complete' && [...document.images].every((i) => i.complete)", 20));
    json loaded = program().execute(R"JS(
        return {
            sheets: document.styleSheets.length,
            images: [...document.images].map((i) => i.complete && i.naturalWidth > 0),
            font: getComputedStyle(document.body).fontSize,
        };
    )JS");
    EXPECT_GE(loaded.value("sheets", 0), 1);
    ASSERT_FALSE(loaded.value("images", json::array()).empty());
    for (auto const& image : loaded["images"])
        EXPECT_EQ(image, true);
    EXPECT_EQ(loaded.value("font", ""), "13px");
}

TEST_F(MainWindowTest, BridgeAnswersEachCallWithAResultOrAMessage)
{
    const std::string call = R"JS(
        const [command, done] = arguments;
        window.__vensilor.invoke(command, {}).then(
            (result) => done({ result }), (error) => done({ error, type: typeof error }));
    )JS";
    json const snapshot = program().execute_async(call, {"snapshot"});
    EXPECT_EQ(snapshot["result"]["version"], "0.1.11") << snapshot.dump();
    EXPECT_TRUE(snapshot["result"]["account"].is_null()) << snapshot.dump();
    EXPECT_EQ(program().execute_async(call, {"no_such_command"}),
              json({{"error", "Unknown command \"no_such_command\""}, {"type", "string"}}));
    // The whole name is compared: a NUL inside it does not cut it down to a known one.
    EXPECT_EQ(program().execute_async(call, {std::string("snapshot\0", 9)}),
              json({{"error", "Unknown command \"snapshot\\u0000\""}, {"type", "string"}}));
}

TEST_F(MainWindowTest, PolicyRefusesInlineScriptAndCarriesTheServedScriptsHash)
{
    json seen = program().execute_async(R"JS(
        const done = arguments[0];
        document.addEventListener('securitypolicyviolation', (e) => done({
            directive: e.effectiveDirective, policy: e.originalPolicy, ran: window.__inlineRan === true,
            script: new URL(document.querySelector('script[type=module]').src).pathname }), { once: true });
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true';
        document.head.appendChild(inline);
    )JS");
    EXPECT_EQ(seen.value("directive", ""), "script-src-elem");
    EXPECT_FALSE(seen.value("ran", true));

    const std::string policy = seen.value("policy", "");
    EXPECT_TRUE(policy.starts_with(config::content_security_policy)) << policy;

    auto const script = config::serve_page_file(config::embedded_page_files(), seen.value("script", ""));
    ASSERT_TRUE(script.has_value());
    ASSERT_EQ(script->content_type, "text/javascript");
    EXPECT_EQ(policy, config::page_policy(sha256_source(script->body)));
}

TEST_F(MainWindowTest, PageCannotNavigateAwayFromItsOrigin)
{
    program().execute("location.href = 'https://example.com/'; return null");
    program().execute("window.open('https://example.com/'); return null");
    EXPECT_EQ(program().execute("return location.href"), "app://localhost/index.html");
    json handles = program().get("/window/handles").value("value", json::array());
    EXPECT_EQ(handles.size(), 1u);
}

} // namespace
