#pragma once

#include <optional>

#include "app/core/dropped_paths.hpp"
#include "app/core/pending_sign_in.hpp"
#include "app/core/pending_update.hpp"
#include "app/core/poison_lock.hpp"
#include "records/account.hpp"
#include "store/store.hpp"

// The one piece of shared in-memory state, created by the setup step and alive until the
// process ends. A holder keeps a lock only to copy, replace or take a value: never across a
// request, a dialog, a file copy or a wait, and never two locks at once.
namespace vensilor::core {

struct AppState {
    explicit AppState(store::Store store_, std::optional<records::Account> signed_in_ = std::nullopt)
        : store(std::move(store_))
        , signed_in(std::move(signed_in_))
    {
    }

    store::Store const store;
    RwLock<std::optional<records::Account>> signed_in;
    Mutex<std::optional<PendingSignIn>> pending_sign_in;
    Mutex<DroppedPaths> dropped_paths;
    Mutex<std::optional<PendingUpdate>> pending_update;
};

} // namespace vensilor::core
