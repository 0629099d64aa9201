/*
 * Brings the application up in a fixed order: the data folder, the store, the account saved in it,
 * the shared state, then the caller's steps. A step left empty is skipped. A failure returned on
 * the way ends the setup before any background loop is started.
 */
#include "app/core/setup.hpp"

#include <algorithm>
#include <cerrno>

#include "app/core/app_state.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"

namespace vensilor::core {

records::Result<void> setup_app(App const& app, SetupSteps const& steps)
{
    std::optional<std::filesystem::path> data_dir = app.paths().local_data_dir();
    if (!data_dir)
        return records::AppError::io_errno(ENOENT, "resolve the local data folder");

    VENSILOR_TRY_ASSIGN(store::Store store, store::init_store(std::move(*data_dir)));
    VENSILOR_TRY_ASSIGN(std::optional<records::Account> account, store::load_active_account(store));
    app.manage(std::make_unique<AppState>(std::move(store), std::move(account)));

    if (steps.finish_interrupted)
        steps.finish_interrupted(app);
    if (steps.desktop)
        VENSILOR_TRY(steps.desktop(app));

    // The loops outlive this call, so each takes its own copy of the function and of the handle
    // instead of referring to the parameters.
    if (steps.worker)
        app.run_time().spawn_loop("worker", [worker = steps.worker, copy = app] { worker(copy); });
    if (steps.update_checks)
        app.run_time().spawn_loop("updates",
                                  [update_checks = steps.update_checks, copy = app] { update_checks(copy); });
    return records::ok();
}

bool started_for_tray(std::vector<std::string> const& arguments)
{
    return std::find(arguments.begin(), arguments.end(), background_argument) != arguments.end();
}

} // namespace vensilor::core
