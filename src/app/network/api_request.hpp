#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/network/http_client.hpp"
#include "app/network/server_config.hpp"
#include "records/json_value.hpp"
#include "records/server_answers.hpp"

// Every call of the web service's API: "{origin}/api/v1{path}" with the account's token, asking
// for JSON, and the one mapping of refused answers to errors. Nothing is retried here.
namespace vensilor::network {

inline constexpr std::string_view two_factor_code = "two_factor_setup_required";
inline constexpr char sign_in_to_continue[] = "Sign in to continue";

// 401: SignInRejected; 403 whose body is an object with "code" the text
// "two_factor_setup_required": TwoFactorSetupRequired; any other status: Api.
records::AppError api_error_for_status(std::uint16_t status, std::string_view body);

// A copy of the signed-in account; nobody signed in, or a poisoned lock: "Sign in to continue".
records::Result<records::Account> current_account(core::AppState& state);

// The request's exact form: method, address, headers (Authorization, Accept and, with a body,
// Content-Type) and compact body, keys in ascending byte order.
records::Result<HttpRequest> api_http_request(records::Account const& account, HttpMethod method, std::string_view path,
                                              std::optional<records::JsonValue> const& body, std::string_view token,
                                              ServerConfig const& config);

// Untyped: the 2xx answer as one JSON value.
records::Result<records::JsonValue> api_request(core::App const& app, records::Account const& account,
                                                HttpMethod method, std::string_view path,
                                                std::optional<records::JsonValue> const& body,
                                                ServerConfig const& config);

// Typed: the 2xx answer as an Envelope (the upload requests).
records::Result<records::Envelope> api_request_envelope(core::App const& app, records::Account const& account,
                                                        HttpMethod method, std::string_view path,
                                                        std::optional<records::JsonValue> const& body,
                                                        ServerConfig const& config);

// The raw answer of an authenticated API request, for callers that read it their own way (the
// editing record, sign-out). Every status is an answer; the failures before one are returned.
records::Result<HttpResponse> api_send(core::App const& app, records::Account const& account, HttpMethod method,
                                       std::string_view path, std::optional<records::JsonValue> const& body,
                                       ServerConfig const& config);

} // namespace vensilor::network
