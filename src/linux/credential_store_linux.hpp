#pragma once

#include "platform/credential_store.hpp"

// The freedesktop Secret Service through libsecret (gnome-keyring, KeePassXC, KWallet). Items
// carry the schema "com.vensilor.desktop" and the attributes "service" and "account"; these
// names are stored data of every installation and never change. A service that is not running,
// or a collection that stays locked, is Unavailable: never a missing secret.
namespace vensilor::platform::linux_desktop {

inline constexpr char const* secret_schema_name = "com.vensilor.desktop";

class LinuxCredentialStore final : public CredentialStore {
public:
    SecretRead read(std::string_view service, std::string_view account) override;
    CredentialOutcome write(std::string_view service, std::string_view account, std::string_view secret) override;
    CredentialOutcome remove(std::string_view service, std::string_view account) override;
};

} // namespace vensilor::platform::linux_desktop
