/*
 * Checks how a request path is matched to an embedded Brotli-compressed file and what is served
 * for it: decompressed body, content type and, for HTML, the content security policy. The fixture
 * compresses four tiny files into a table of its own, so the lookups do not depend on the real
 * page. The last test alone reads the table built into the program.
 */
#include <array>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "app/config/app_config.hpp"
#include "app/config/page_files.hpp"

namespace {

namespace config = vensilor::config;

std::vector<unsigned char> compress(std::string const& text)
{
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the room in the buffer and comes out as the number of bytes written, to which the
    // buffer is then cut.
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<uint8_t const*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

class PageFilesTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration: the table is built from these
    // four vectors and the page from the table, so neither may move above what it uses.
    std::vector<unsigned char> m_html = compress("<!doctype html><title>Vensilor</title>");
    std::vector<unsigned char> m_about = compress("about page");
    std::vector<unsigned char> m_docs = compress("docs index");
    std::vector<unsigned char> m_script = compress("console.log(1)");
    std::array<config::EmbeddedFile, 4> m_files{{
        {"/index.html", m_html},
        {"/about.html", m_about},
        {"/docs/index.html", m_docs},
        {"/assets/index-abc.js", m_script},
    }};
    config::PageFiles m_page{m_files, "'sha256-test'"};
};

TEST_F(PageFilesTest, LooksUpThePathThenHtmlThenIndexThenThePage)
{
    struct Case {
        char const* request;
        char const* served;
    };
    // `/docs` is no file, nor is `/docs.html`, so `/docs/index.html` is served. A path that fails
    // all three steps gets the page itself, even one that looks like a script.
    for (Case const& c : std::initializer_list<Case>{
             {"/assets/index-abc.js", "/assets/index-abc.js"},
             {"/about", "/about.html"},
             {"/docs", "/docs/index.html"},
             {"/docs/", "/docs/index.html"},
             {"/", "/index.html"},
             {"/clients", "/index.html"},
             {"/assets/missing.js", "/index.html"},
         }) {
        auto served = config::serve_page_file(m_page, c.request);
        ASSERT_TRUE(served.has_value()) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
    }
}

TEST_F(PageFilesTest, ServesDecompressedBytesWithTypeAndPolicyOnHtmlOnly)
{
    auto script = config::serve_page_file(m_page, "/assets/index-abc.js");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->body, "console.log(1)");
    EXPECT_EQ(script->content_type, "text/javascript");
    EXPECT_FALSE(script->content_security_policy.has_value());

    auto page = config::serve_page_file(m_page, "/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(page->content_security_policy,
              std::string(config::content_security_policy) + "; script-src 'self' 'sha256-test'");
}

TEST_F(PageFilesTest, CorruptBytesAreNotServed)
{
    // No valid Brotli stream. The path is found, but the result is empty rather than the raw
    // bytes.
    const std::array<unsigned char, 4> garbage{1, 2, 3, 4};
    const std::array<config::EmbeddedFile, 1> files{{{"/index.html", garbage}}};
    EXPECT_FALSE(config::serve_page_file({files, "''"}, "/index.html").has_value());
}

TEST(EmbeddedPage, HoldsTheHtmlPageAndOneScriptWhoseHashIsStored)
{
    auto const& page = config::embedded_page_files();
    auto html = config::serve_page_file(page, "/index.html");
    ASSERT_TRUE(html.has_value());
    EXPECT_NE(html->body.find("<div id=\"app\"></div>"), std::string::npos);
    int scripts = 0;
    for (auto const& file : page.files)
        scripts += file.path.ends_with(".js") ? 1 : 0;
    EXPECT_EQ(scripts, 1);
    // In the quoted form the fixture uses, `sha256-` is 7 characters, the Base64 of a 32-byte
    // digest 44 and the two quotes 2: 53 in all.
    EXPECT_EQ(page.script_hash.size(), 53u);
}

} // namespace
