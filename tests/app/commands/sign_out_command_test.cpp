/*
 * Drives the sign_out command through the fixture and checks what it leaves behind. A sign-in is
 * held in three places: a token in the credential store, the active account in the store, and the
 * in-memory signed_in slot. The tests set these up, by sign_in or by hand, shape the service's
 * answer with faults or a callback, then call the command. They compare its answer text with the
 * recorded requests, the three places and the emitted events. Arranging must come before the call,
 * because faults and callbacks act while the logout request is being answered.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_fixture.hpp"
#include "store/settings_table.hpp"

namespace vensilor::commands {
namespace {

class SignOutCommandTest : public testing::CommandTest {
protected:
    // Looks up the fixture's own account, not whoever is in the slot, so it still tells what
    // became of the first account's token after another one has signed in.
    std::optional<std::string> stored_token()
    {
        return platform().credentials->secret(credentials::credential_service, credentials::account_key(account()));
    }

    // Returns the slot's view after checking it against the stored account. The checks are
    // EXPECTs, so a store that cannot be read fails the test but still yields an answer.
    bool signed_in_here()
    {
        auto const stored = store::load_active_account(state().store);
        EXPECT_TRUE(stored);
        bool const in_slot = state().signed_in.read()->has_value();
        EXPECT_EQ(stored && stored->has_value(), in_slot) << "the slot and the store agree";
        return in_slot;
    }

    // The fault is tied to the logout path. The table test clears faults before each case so that
    // one case's status does not reach the next.
    void respond(int status)
    {
        devservice::FaultScript fault;
        fault.path = "/api/v1/auth/logout";
        fault.status = status;
        m_service->add_fault(fault);
    }
};

TEST_F(SignOutCommandTest, TheServiceIsToldThenEverythingHereIsForgotten)
{
    auto const token = sign_in();
    EXPECT_EQ(call("sign_out"), "result null");

    auto const requests = m_service->requests();
    // An ASSERT, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /api/v1/auth/logout");
    EXPECT_EQ(requests[0].status, 204);
    EXPECT_EQ(requests[0].body_size, 0u);
    auto const headers = sent_headers(requests[0]);
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        std::pair<std::string, std::string>("Authorization", "Bearer " + token)),
              headers.end());
    for (auto const& [name, value] : headers)
        EXPECT_NE(name, "Content-Type");

    EXPECT_FALSE(signed_in_here());
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(events(), std::vector<testing::EmittedEvent>{changed()});
    EXPECT_TRUE(log_lines().empty());
    // The token is gone on the service too.
    m_service->clear_requests();
    // Puts the old token and the slot back by hand, so that the refusal comes from the service no
    // longer accepting the token and not from a missing local sign-in.
    platform().credentials->write(credentials::credential_service, credentials::account_key(account()), token);
    *state().signed_in.write() = account();
    EXPECT_EQ(call("browse_clients", R"({"query":"","page":1})"), "message Sign in again to continue");

    // A second sign-out finds nobody and sends nothing.
    state().signed_in.write()->reset();
    m_service->clear_requests();
    EXPECT_EQ(call("sign_out"), "message Sign in to continue");
    EXPECT_TRUE(m_service->requests().empty());
}

TEST_F(SignOutCommandTest, WhatEachAnswerOfTheServiceLeaves)
{
    // One row of the table: arrange runs after the fresh sign-in and just before the call, and
    // requests is how many requests the service must have recorded.
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string answer;
        bool still_signed_in;
        std::size_t requests;
    };
    // A 401 counts as signed out, since the service already refuses the token. A 500, a redirect
    // or a dropped reply keeps the sign-in for a retry. Without a readable token there is nothing
    // to send, so the account is forgotten with no request.
    std::vector<Case> const cases = {
        {"401", [&] { respond(401); }, "result null", false, 1},
        {"500", [&] { respond(500); }, "message Sign out failed. Retry to disconnect this device", true, 1},
        {"302", [&] { respond(302); }, "message Sign out failed. Retry to disconnect this device", true, 1},
        {"no reply",
         [&] {
             devservice::FaultScript drop;
             drop.path = "/api/v1/auth/logout";
             drop.action = devservice::FaultAction::drop;
             m_service->add_fault(drop);
         },
         "message Sign out failed. Check your connection and retry", true, 1},
        {"no token stored",
         [&] { platform().credentials->remove(credentials::credential_service, credentials::account_key(account())); },
         "result null", false, 0},
        {"a locked credential store", [&] { platform().credentials->set_available(false); }, "result null", false, 0},
    };
    sign_in();
    for (auto const& each : cases) {
        SCOPED_TRACE(each.what);
        // Signed in afresh for each case.
        m_service->clear_faults();
        m_service->clear_requests();
        platform().credentials->set_available(true);
        auto const token = m_service->issue_token();
        platform().credentials->write(credentials::credential_service, credentials::account_key(account()), token);
        ASSERT_TRUE(store::save_active_account(state().store, account()));
        *state().signed_in.write() = account();
        // Events pile up over the cases, so each is measured as a difference: the total goes from
        // 0 to 1 on the 401, stays at 1 through the three failures and ends at 3.
        auto const events_before = events().size();

        each.arrange();
        EXPECT_EQ(call("sign_out"), each.answer);
        EXPECT_EQ(m_service->requests().size(), each.requests);
        platform().credentials->set_available(true);
        EXPECT_EQ(signed_in_here(), each.still_signed_in);
        EXPECT_EQ(events().size(), events_before + (each.still_signed_in ? 0 : 1));
        // A failed sign-out must leave the token, because the retry has to send it.
        if (each.still_signed_in) {
            EXPECT_EQ(stored_token(), token);
        }
    }
    EXPECT_TRUE(log_lines().empty());
}

// A sign-in that completes while the logout request is under way stays signed in: only the
// account that was signed out is forgotten.
TEST_F(SignOutCommandTest, ASignInDuringTheLogoutRequestStays)
{
    sign_in();
    auto other = account();
    other.user_uuid = "7c1d9e2a-5b3f-4a60-9d8e-0f1a2b3c4d5e";
    other.name = "Sam Okafor";
    auto const other_key = credentials::account_key(other);
    // The callback runs inside the sign_out call below, after the command has chosen whom to sign
    // out and before it clears anything.
    while_answering([&](devservice::RecordedRequest const& request) {
        if (request.target != "/api/v1/auth/logout")
            return;
        // As a finished sign-in leaves things: the token, the stored account, then the slot.
        platform().credentials->write(credentials::credential_service, other_key, "other-token");
        ASSERT_TRUE(store::save_active_account(state().store, other));
        *state().signed_in.write() = other;
    });
    EXPECT_EQ(call("sign_out"), "result null");
    // The callback holds references to locals of this test, so it is removed before they go out of
    // scope.
    while_answering(nullptr);

    EXPECT_EQ(*state().signed_in.read(), other);
    auto const stored = store::load_active_account(state().store);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, other);
    EXPECT_EQ(stored_token(), std::nullopt) << "the account signed out loses its token";
    EXPECT_EQ(platform().credentials->secret(credentials::credential_service, other_key), "other-token");
    // One event is still due, although the slot ends up holding an account.
    EXPECT_EQ(events(), std::vector<testing::EmittedEvent>{changed()});
}

TEST_F(SignOutCommandTest, AStoreThatCannotBeWrittenKeepsTheAccount)
{
    auto const token = sign_in();
    // The database replaced by a folder: nothing can open it.
    std::filesystem::remove(state().store.database_path());
    std::filesystem::create_directory(state().store.database_path());
    EXPECT_EQ(call("sign_out"), "message Queue storage is unavailable");
    // Reads the slot directly: signed_in_here would also load the stored account, which fails now
    // that the database is a folder.
    EXPECT_TRUE(state().signed_in.read()->has_value());
    // Dropping the token while the stored account remains would leave an account that cannot
    // authenticate.
    EXPECT_EQ(stored_token(), token);
    EXPECT_TRUE(events().empty());
}

TEST_F(SignOutCommandTest, APoisonedSlotIsNobodySignedInAndChangesNothing)
{
    auto const token = sign_in();
    testing::poison(state().signed_in);
    // The same answer as with an empty slot, given before any request is sent.
    EXPECT_EQ(call("sign_out"), "message Sign in to continue");
    EXPECT_TRUE(m_service->requests().empty());
    auto const stored = store::load_active_account(state().store);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, account());
    EXPECT_EQ(stored_token(), token);
    EXPECT_TRUE(events().empty());
}

} // namespace
} // namespace vensilor::commands
