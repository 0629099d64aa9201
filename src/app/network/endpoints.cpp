/*
 * Builds the paths and JSON calls for browsing, folder changes and editing, sends the logout
 * request, and decides whether a download address receives the account's token. The path builders
 * only join text: ids go in unescaped, while the search text passes through the form encoder and
 * folder names travel in a JSON body. Logout does not return a call for others to send; it drives
 * an HttpClient itself and folds every result into three outcomes.
 */
#include "app/network/endpoints.hpp"

#include "app/network/form_urlencoded.hpp"
#include "app/network/storage_url.hpp"
#include "base/hex.hpp"

namespace vensilor::network {

namespace {

// The groups are 8-4-4-4-12 digits, so with the hyphens counted they fall at indexes 8, 13, 18 and
// 23 of the 36 characters.
bool is_hyphenated(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool const hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !base::is_hex_digit(text[i]))
            return false;
    }
    return true;
}

bool is_simple(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!base::is_hex_digit(c))
            return false;
    return true;
}

// The folder key is sent even without a folder: no folder and page 0 give a path ending in
// "folders?parent_uuid=&page=1".
std::string listing_path(std::string_view client, std::string_view kind, std::string_view key,
                         std::optional<std::string_view> folder, std::uint32_t page)
{
    return "/clients/" + std::string(client) + "/" + std::string(kind) + "?" + std::string(key) + "="
        + std::string(folder.value_or("")) + "&page=" + page_text(page);
}

} // namespace

bool is_uuid_text(std::string_view text)
{
    if (is_hyphenated(text) || is_simple(text))
        return true;
    // The size test comes first because front() and back() may not be called on empty text. Only
    // the hyphenated form is accepted inside the braces, so 38 characters in total.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        return is_hyphenated(text.substr(1, text.size() - 2));
    // The prefix is matched in lower case only, and 9 is its length.
    if (text.starts_with("urn:uuid:"))
        return is_hyphenated(text.substr(9));
    return false;
}

// Steps over one lead byte and its continuation bytes per count, so a character is not cut in
// half. With limit 1, "éa" moves i to 1, then past the continuation byte to 2, and returns "é".
// Text shorter than the limit comes back whole.
std::string first_scalar_values(std::string_view text, std::size_t limit)
{
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size() && count < limit) {
        ++i;
        // Continuation bytes belong to the scalar value before them.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
        ++count;
    }
    return std::string(text.substr(0, i));
}

std::string page_text(std::uint32_t page) { return std::to_string(page == 0 ? 1u : page); }

std::string browse_clients_path(std::string_view search, std::uint32_t page)
{
    // The text is shortened before it is encoded, so the limit counts characters rather than
    // escapes and no escape is split.
    return "/clients/browse?"
        + serialize_form_urlencoded({{"q", first_scalar_values(search, search_text_limit)}, {"page", page_text(page)}});
}

std::string browse_folders_path(std::string_view client, std::optional<std::string_view> folder, std::uint32_t page)
{
    return listing_path(client, "folders", "parent_uuid", folder, page);
}

std::string browse_files_path(std::string_view client, std::optional<std::string_view> folder, std::uint32_t page)
{
    return listing_path(client, "files", "folder_uuid", folder, page);
}

std::string browse_jobs_path(std::string_view client, std::uint32_t page)
{
    return "/clients/" + std::string(client) + "/jobs?page=" + page_text(page);
}

ApiCall create_folder_call(std::string_view client, std::string_view name, std::optional<std::string_view> parent)
{
    records::JsonValue body = records::JsonValue::object();
    body["name"] = std::string(name);
    // A folder at the top level sends an explicit null; the key is not left out.
    body["parent_uuid"] = parent ? records::JsonValue(std::string(*parent)) : records::JsonValue(nullptr);
    return {HttpMethod::Post, "/clients/" + std::string(client) + "/folders", std::move(body)};
}

ApiCall rename_folder_call(std::string_view client, std::string_view folder, std::string_view name)
{
    records::JsonValue body = records::JsonValue::object();
    body["name"] = std::string(name);
    return {HttpMethod::Patch, "/clients/" + std::string(client) + "/folders/" + std::string(folder), std::move(body)};
}

std::string open_for_editing_path(std::string_view file) { return "/files/" + std::string(file) + "/edit"; }

LogoutOutcome send_logout(records::Account const& account, std::string_view token, ServerConfig const& config)
{
    auto client = build_http_client(config);
    if (!client)
        return LogoutOutcome::NoReply;
    return send_logout(*client, account, token);
}

LogoutOutcome send_logout(HttpClient const& client, records::Account const& account, std::string_view token)
{
    auto url = parse_url(account.origin + "/api/v1/auth/logout");
    if (!url)
        return LogoutOutcome::NoReply;
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = std::move(*url);
    request.headers = {{"Authorization", "Bearer " + std::string(token)}, {"Accept", "application/json"}};
    // The body is present but empty. As the headers above name no Content-Type, HttpClient::send
    // also removes the one libcurl would add to a POST.
    request.body = std::string();
    auto const response = client.send(request);
    if (!response)
        return LogoutOutcome::NoReply;
    // Redirects are not followed by the client, so a 3xx status arrives here as it is and falls
    // through to Refused.
    if ((response->status >= 200 && response->status <= 299) || response->status == 401)
        return LogoutOutcome::Done;
    return LogoutOutcome::Refused;
}

records::Result<DownloadTarget> download_target(records::Account const& account, std::string_view download_url,
                                                ServerConfig const& config)
{
    auto url = parse_url(download_url);
    if (!url)
        return records::AppError::invalid(download_address_invalid);
    // Whole origins are compared, not text prefixes, so a host that merely begins like the
    // workspace's does not match and does not get the token.
    if (url->origin() == account.origin)
        return DownloadTarget{std::move(*url), DownloadAuth::WorkspaceToken};
    // The target carries the Url returned by the check, not the one parsed above.
    VENSILOR_TRY_ASSIGN(auto checked, check_storage_url(download_url, config));
    return DownloadTarget{std::move(checked), DownloadAuth::None};
}

} // namespace vensilor::network
