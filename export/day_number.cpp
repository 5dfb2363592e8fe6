/*
 * Dates travel as decimal integers split by division; stepping applies month lengths directly,
 * while differences go through a serial day count.
 */
#include "export/day_number.h"

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithm).
long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: -1 gives era
    // -1.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // The year starts in March, putting the leap day last: 1 March gives 0, 29 February 365.
    const unsigned doy = (153u * (unsigned)(m + (m > 2 ? -3 : 9)) + 2u) / 5u + (unsigned)d - 1u;
    const unsigned doe = yoe * 365u + yoe / 4u - yoe / 100u + doy;
    return era * 146097L + (long)doe - 719468L;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[(m - 1) % 12];
}
}  // namespace

int DayNumberOf(int nYear, int nMonth, int nDay) { return nYear * 10000 + nMonth * 100 + nDay; }

bool IsDayNumber(int n) {
    const int y = n / 10000, m = n / 100 % 100, d = n % 100;
    // The month range must be tested before DaysInMonth indexes its table by month.
    return n > 0 && y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

int NextDayNumber(int nDayNumber) {
    int y = nDayNumber / 10000, m = nDayNumber / 100 % 100, d = nDayNumber % 100;
    // From 20231231, day 32 and then month 13 overflow, giving 20240101.
    if (++d > DaysInMonth(y, m)) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return DayNumberOf(y, m, d);
}

int DaysBetween(int nFirstDay, int nLastDay) {
    auto days = [](int n) { return DaysFromCivil(n / 10000, n / 100 % 100, n % 100); };
    return (int)(days(nLastDay) - days(nFirstDay));
}
