/*
 * Checks a date-time by fixed positions up to the seconds, then walks the optional fraction and
 * the zone, which must end the text.
 */
#include "app/updates/rfc3339.hpp"

namespace vensilor::updates {

namespace {

// On failure `value` may hold a partial number, so it counts only after a true result.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year; 1900 is not, as 400 does not divide it.
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool is_rfc3339_date_time(std::string_view t)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The shortest valid form, "2025-02-28T13:05:09Z", has 20 characters. Testing the size before
    // any indexing makes t[4] to t[19] readable.
    if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-'
        || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, hour) || t[13] != ':'
        || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
        return false;
    // The month is tested before days_in_month uses it as an index. Second 60 is accepted for leap
    // seconds, whatever the minute.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59
        || second > 60)
        return false;
    std::size_t at = 19;
    if (t[at] == '.') {
        std::size_t const start = ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9')
            ++at;
        if (at == start)
            return false;
    }
    if (at >= t.size())
        return false;
    if (t[at] == 'Z' || t[at] == 'z')
        return at + 1 == t.size();
    if (t[at] != '+' && t[at] != '-')
        return false;
    int offset_hour = 0, offset_minute = 0;
    // The length test comes first: it guards the reads after it and leaves no room for text behind
    // "+01:00".
    return at + 6 == t.size() && digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':'
        && digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

} // namespace vensilor::updates
