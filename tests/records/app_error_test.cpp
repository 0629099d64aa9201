/*
 * Checks how errors are shown, how they carry their causes, and how they travel through results.
 * An error has a fixed or caller-given display text, and the underlying detail stays in a separate
 * chain of causes, so the two are compared separately. Three small functions then pass such errors
 * through the propagation macros.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/app_error.hpp"
#include "records/result.hpp"

namespace vensilor::records {
namespace {

// Each row builds an error one way and gives its kind and full display text. The details passed
// in, such as "database is locked" or "timeout", must not appear in that text; only the API status
// and the text given to invalid do.
TEST(AppError, DisplayTextsOfEveryKind)
{
    struct Case {
        AppError error;
        ErrorKind kind;
        std::string text;
    };
    std::vector<Case> const cases = {
        {AppError::io_errno(EACCES, "create folder"), ErrorKind::Io, "Local storage is unavailable"},
        {AppError::sql(5, "database is locked"), ErrorKind::Sql, "Queue storage is unavailable"},
        {AppError::json("expected value", 1, 1), ErrorKind::Json, "Saved data is invalid"},
        {AppError::network("timeout", 28), ErrorKind::Network,
         "The connection failed. Check your internet connection and retry"},
        {AppError::api(404), ErrorKind::Api, "The server could not accept this request (404)"},
        {AppError::api(500), ErrorKind::Api, "The server could not accept this request (500)"},
        {AppError::api(0), ErrorKind::Api, "The server could not accept this request (0)"},
        {AppError::api(65535), ErrorKind::Api, "The server could not accept this request (65535)"},
        {AppError::two_factor_setup_required(), ErrorKind::TwoFactorSetupRequired,
         "Your workspace requires two-factor authentication. Set it up on the Vensilor website, then try "
         "again."},
        {AppError::sign_in_rejected(), ErrorKind::SignInRejected, "Sign in again to continue"},
        {AppError::invalid("This queue item is unavailable"), ErrorKind::Invalid, "This queue item is unavailable"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_EQ(app_error_message(c.error), c.text);
        // Relies on the order of the enumerators: the kinds that wrap a lower-level failure come
        // first, ending with Network. A new kind placed on the wrong side of Network would break
        // this line.
        bool const has_cause = c.kind <= ErrorKind::Network;
        EXPECT_EQ(app_error_source(c.error) != nullptr, has_cause) << c.text;
        // The two-factor text consists of full sentences and is the only one that ends in a full
        // stop.
        EXPECT_EQ(c.error.display_text().back() == '.', c.kind == ErrorKind::TwoFactorSetupRequired);
    }
}

TEST(AppError, CauseChainAndCodes)
{
    auto const no_row = AppError::sql(SqlCondition::QueryReturnedNoRows);
    ASSERT_NE(no_row.source(), nullptr);
    EXPECT_EQ(no_row.source()->text(), "query returned no rows");
    EXPECT_EQ(no_row.source()->source(), nullptr);
    EXPECT_TRUE(no_row.is_no_row());
    EXPECT_FALSE(AppError::sql(SqlCondition::InvalidColumnType).is_no_row());

    // Two different database failures look the same in the display text and can be told apart only
    // by their cause text or code.
    auto const busy = AppError::sql(5, "database is locked");
    auto const constraint = AppError::sql(2067, "UNIQUE constraint failed");
    EXPECT_EQ(busy.display_text(), constraint.display_text());
    EXPECT_NE(busy.source()->text(), constraint.source()->text());
    EXPECT_EQ(constraint.cause_code(), 2067);

    auto const json = AppError::json("invalid type: null, expected a string", 1, 20);
    // A read error gets its position appended to the message; a write error has no input text to
    // point into, so its message stands alone.
    EXPECT_EQ(json.source()->text(), "invalid type: null, expected a string at line 1 column 20");
    EXPECT_EQ(AppError::json_write("path contains invalid UTF-8 characters").source()->text(),
              "path contains invalid UTF-8 characters");

    // The last argument becomes the cause of the cause, giving a chain of two levels below the
    // error itself.
    auto const decode = AppError::network("error decoding response body", 0,
                                          std::make_unique<ErrorCause>("missing field `data` at line 1 column 2"));
    ASSERT_NE(decode.source()->source(), nullptr);
    EXPECT_EQ(decode.source()->source()->text(), "missing field `data` at line 1 column 2");

    // Copying must duplicate the chain, not share it: the texts match while the addresses differ.
    auto const copy = decode;
    EXPECT_EQ(copy.source()->source()->text(), decode.source()->source()->text());
    EXPECT_NE(copy.source(), decode.source());

    EXPECT_EQ(AppError::io_errno(ENOENT, "remove file").cause_code(), ENOENT);
    EXPECT_EQ(AppError::api(409).api_status(), 409);
    EXPECT_EQ(AppError::sign_in_rejected().api_status(), 0);
}

TEST(AppError, DebugForms)
{
    EXPECT_EQ(app_error_debug(AppError::api(404)), "Api(404)");
    EXPECT_EQ(app_error_debug(AppError::invalid("Sign in to continue")), "Invalid(\"Sign in to continue\")");
    EXPECT_EQ(app_error_debug(AppError::sign_in_rejected()), "SignInRejected");
    EXPECT_EQ(app_error_debug(AppError::two_factor_setup_required()), "TwoFactorSetupRequired");
    // The cause text appears here without quotes, unlike the text inside Invalid above.
    EXPECT_EQ(app_error_debug(AppError::sql(SqlCondition::QueryReturnedNoRows)), "Sql(query returned no rows)");
}

// Both returns convert implicitly to Result<int>, one from an error and one from a plain value.
Result<int> half(int value)
{
    if (value % 2 != 0)
        return AppError::invalid("odd");
    return value / 2;
}

// Can fail at either step: 3 is stopped by the first call, while 6 becomes 3 and is stopped by the
// second. 8 passes both, as 4 and then 2.
Result<int> quarter(int value)
{
    // On failure the macro returns the error from this function at once; otherwise it declares h
    // for the next line.
    VENSILOR_TRY_ASSIGN(int const h, half(value));
    return half(h);
}

// Discards the halved value but passes the error on, from a Result<int> into a Result<void>.
Result<void> check_even(int value)
{
    VENSILOR_TRY(half(value));
    return ok();
}

TEST(Result, HoldsValueOrErrorAndPropagates)
{
    EXPECT_EQ(quarter(8).value(), 2);
    auto const failed = quarter(6);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().invalid_text(), "odd");
    EXPECT_TRUE(check_even(2));
    EXPECT_FALSE(check_even(3));
    EXPECT_EQ(quarter(3).value_or(-1), -1);

    // A string literal is converted to the string the result holds, with no explicit construction.
    Result<std::string> text = "literal";
    EXPECT_EQ(*text, "literal");
    EXPECT_EQ(text->size(), 7u);
}

} // namespace
} // namespace vensilor::records
