/*
 * Answers page requests from embedded Brotli-compressed files. A request path is turned into a
 * short list of candidate names, and the first one that exists is decompressed in full, typed by
 * its ending and, for HTML, given the security policy with the script hash. There is no result
 * when no candidate exists or when the matched file does not decompress.
 */
#include "app/config/page_files.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "app/config/app_config.hpp"

namespace vensilor::config {
namespace {

EmbeddedFile const* find_file(PageFiles const& files, std::string_view path)
{
    auto it = std::ranges::find(files.files, path, &EmbeddedFile::path);
    return it == files.files.end() ? nullptr : &*it;
}

std::optional<std::string> decompress(std::span<unsigned char const> compressed)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string out;
    std::array<unsigned char, 64 * 1024> buffer{};
    uint8_t const* next_in = compressed.data();
    size_t available_in = compressed.size();
    // This starting value only lets the loop run once. Each round drains up to 64 KiB of output,
    // so a file of 150 KiB needs at least three rounds.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t* next_out = buffer.data();
        size_t available_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char const*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // All the input was supplied at the start, so a decoder that still asks for more has met
    // cut-off data. That ends the loop and fails here just as corrupt data does.
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

} // namespace

std::string_view content_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".webp", "image/webp"},
        {".txt", "text/plain"},
    }};
    // The comparison is case-sensitive, so a name ending in .HTML gets the general binary type.
    for (auto const& [extension, type] : types) {
        if (path.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

std::optional<ServedFile> serve_page_file(PageFiles const& files, std::string_view request_path)
{
    std::string base(request_path);
    // Turns /help// into /help but keeps a lone slash, which stands for the root.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // For /help the order is /help, /help.html, /help/index.html, /index.html. For the root, the
    // slash is dropped in the third name so that it does not become //index.html. The last entry
    // gives unknown paths the start page.
    const std::array<std::string, 4> candidates{base, base + ".html", (base == "/" ? "" : base) + "/index.html",
                                                "/index.html"};
    for (auto const& candidate : candidates) {
        EmbeddedFile const* file = find_file(files, candidate);
        if (!file)
            continue;
        auto body = decompress(file->brotli);
        // A file that exists but does not decompress ends the search, so the start page is not
        // sent in its place.
        if (!body)
            return std::nullopt;
        ServedFile served{candidate, std::string(content_type_for(candidate)), std::move(*body), std::nullopt};
        if (candidate.ends_with(".html"))
            served.content_security_policy = page_policy(files.script_hash);
        return served;
    }
    return std::nullopt;
}

} // namespace vensilor::config
