/*
 * Puts an application over the in-memory platform and keeps its data inside a fresh temporary
 * folder. Members are built in declared order and destroyed in reverse, so the folder is there
 * before the app and goes after it. A test that needs state calls manage_state, which builds the
 * store over that folder and hands it to the app.
 */
#include "support/test_app.hpp"

#include <random>
#include <system_error>

#include "base/product.hpp"

namespace vensilor::testing {

ScratchDir::ScratchDir()
{
    std::random_device random;
    auto const base = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path candidate = base / ("vensilor-test-" + std::to_string(random()));
        std::error_code error;
        // A name already taken by a folder returns false without an error, so the loop draws
        // another number; a real error throws.
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = std::move(candidate);
            return;
        }
        if (error)
            throw std::system_error(error, "create a scratch folder");
    }
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // A test may have taken the folder's own permissions away, which would stop the removal.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(m_path, ignored);
}

records::Account demo_account(std::string origin)
{
    return {.origin = std::move(origin),
            .user_uuid = "566bf9d7-c55a-45f8-91a6-e55e9b9b1325",
            .tenant_id = "5d96cf7f-265b-4da9-8f0c-26ef4243ed52",
            .name = "Dana Whitfield",
            .workspace_name = "Whitfield & Marsh Accountants"};
}

core::AppInfo test_info()
{
    return core::AppInfo{std::string(base::identifier), std::string(base::version), {"vensilor"}, {}};
}

TestApp::TestApp(core::RunTimeOptions options)
    : TestApp(test_info(), options)
{
}

TestApp::TestApp(core::AppInfo info, core::RunTimeOptions options)
    : m_app(core::App::create(m_platform.platform(), std::move(info), options))
{
    m_platform.paths->set_local_data_dir(data_dir());
}

// Stopped here, while the platform and the folder still exist.
TestApp::~TestApp() { m_app.stop(); }

core::AppState& TestApp::manage_state(std::optional<records::Account> signed_in)
{
    m_app.manage(std::make_unique<core::AppState>(store::Store{data_dir()}, std::move(signed_in)));
    return m_app.state();
}

} // namespace vensilor::testing
