#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "app/network/http_client.hpp"
#include "app/network/server_config.hpp"
#include "app/network/url.hpp"
#include "records/account.hpp"
#include "records/json_value.hpp"
#include "records/result.hpp"

// The exact requests of the shell's commands. Ids go into paths verbatim, so every command
// checks them with `is_uuid_text` before it builds a path.
namespace vensilor::network {

inline constexpr std::size_t search_text_limit = 200;
inline constexpr char download_address_invalid[] = "The download address is invalid";

// The four text forms of a UUID: 32 hex digits, the hyphenated form, the hyphenated form in
// braces, and "urn:uuid:" before the hyphenated form; hex digits in either case.
bool is_uuid_text(std::string_view text);

// The first `limit` Unicode scalar values of UTF-8 text.
std::string first_scalar_values(std::string_view text, std::size_t limit);

// 0 is sent as 1.
std::string page_text(std::uint32_t page);

std::string browse_clients_path(std::string_view search, std::uint32_t page);
// `folder` none: the Client's top level (sent as an empty value).
std::string browse_folders_path(std::string_view client, std::optional<std::string_view> folder, std::uint32_t page);
std::string browse_files_path(std::string_view client, std::optional<std::string_view> folder, std::uint32_t page);
std::string browse_jobs_path(std::string_view client, std::uint32_t page);

struct ApiCall {
    HttpMethod method = HttpMethod::Get;
    std::string path;
    std::optional<records::JsonValue> body;
};

ApiCall create_folder_call(std::string_view client, std::string_view name, std::optional<std::string_view> parent);
ApiCall rename_folder_call(std::string_view client, std::string_view folder, std::string_view name);
std::string open_for_editing_path(std::string_view file);

// The logout request: POST "/auth/logout" with the token and Accept, no body, no Content-Type.
enum class LogoutOutcome : std::uint8_t {
    Done,    // 2xx, or 401: the token is no longer good either way
    Refused, // any other status, 3xx included
    NoReply, // the client could not be built, or no answer came
};
LogoutOutcome send_logout(records::Account const& account, std::string_view token, ServerConfig const& config);
// With a client already built, so that a caller can tell a client that cannot be built apart.
LogoutOutcome send_logout(HttpClient const& client, records::Account const& account, std::string_view token);

// Where an editing copy is fetched from: the workspace itself (with the token, without Accept),
// or object storage that passed `check_storage_url` (without the token).
enum class DownloadAuth : std::uint8_t { WorkspaceToken, None };
struct DownloadTarget {
    Url url;
    DownloadAuth auth = DownloadAuth::None;
};
// "The download address is invalid" for an address that does not parse; the storage check's
// own refusal for another origin that fails it.
records::Result<DownloadTarget> download_target(records::Account const& account, std::string_view download_url,
                                                ServerConfig const& config);

} // namespace vensilor::network
