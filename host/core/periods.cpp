/*
 * Converts dates to day numbers and back, folds runs of raw bars into longer ones, and cuts the
 * result to a date range. BuildPeriod drives it: it fetches daily or minute bars, groups them if
 * the period needs it, then searches by date. Grouping compares each bar only with the group
 * before it, so input must be in date order.
 */
#include "host/core/periods.h"

#include <algorithm>

namespace market {

int64_t DaysFromDate(uint32_t date) {
    int64_t y = date / 10000, m = date / 100 % 100, d = date % 100;
    // Years run from March here, so a leap day falls last: 20240229 counts as day 365 of 2023.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

uint32_t DateFromDays(int64_t z) {
    z += 719468;
    // Division truncates toward zero, so negative values are shifted first to round down.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    return (uint32_t)(y * 10000 + m * 100 + d);
}

int Weekday(uint32_t date) {
    const int64_t days = DaysFromDate(date);  // 1970-01-01 was a Thursday
    // Day 0 gives 3, Thursday; the second remainder keeps days before 1970 from going negative.
    return (int)(((days + 3) % 7 + 7) % 7);
}

uint32_t IsoWeek(uint32_t date) {
    // The week belongs to the year of its Thursday.
    const int64_t thursday = DaysFromDate(date) - Weekday(date) + 3;
    const uint32_t thursdayDate = DateFromDays(thursday);
    const uint32_t year = thursdayDate / 10000;
    // For 20241230, a Monday, the Thursday is 20250102, one day after January 1: 1 / 7 + 1 gives
    // 202501.
    const int64_t week = (thursday - DaysFromDate(year * 10000 + 101)) / 7 + 1;
    return year * 100 + (uint32_t)week;
}

namespace {
// The open is left alone: it stays that of the group's first bar.
void Merge(Bar& group, const Bar& bar) {
    if (bar.high > group.high) group.high = bar.high;
    if (bar.low < group.low) group.low = bar.low;
    group.close = bar.close;
    group.date = bar.date;
    group.time = bar.time;
    group.volume += bar.volume;
    group.amount += bar.amount;
}

template <class KeyOf>
std::vector<Bar> GroupBy(const std::vector<Bar>& bars, KeyOf key) {
    std::vector<Bar> out;
    uint32_t current = 0;
    for (const Bar& bar : bars) {
        const uint32_t k = key(bar);
        if (out.empty() || k != current) {
            out.push_back(bar);
            current = k;
        } else {
            Merge(out.back(), bar);
        }
    }
    return out;
}
}  // namespace

std::vector<Bar> GroupMinutes(const std::vector<Bar>& minutes, int size) {
    std::vector<Bar> out;
    if (size <= 0) return out;
    uint32_t day = 0;
    int inGroup = 0;
    for (const Bar& bar : minutes) {
        // Groups count bars, not clock time: 12 bars at size 5 give 5, 5 and 2, and the short
        // group ends with its day.
        if (out.empty() || bar.date != day || inGroup == size) {
            out.push_back(bar);
            day = bar.date;
            inGroup = 1;
        } else {
            Merge(out.back(), bar);
            ++inGroup;
        }
    }
    return out;
}

std::vector<Bar> GroupWeeks(const std::vector<Bar>& days) {
    return GroupBy(days, [](const Bar& b) { return IsoWeek(b.date); });
}

std::vector<Bar> GroupMonths(const std::vector<Bar>& days) {
    return GroupBy(days, [](const Bar& b) { return b.date / 100; });
}

// `out` may point into `storage`, which must then outlive it unchanged.
bool BuildPeriod(const BarSource& source, size_t security, int type, int parameter, int lower, int upper,
                 std::vector<Bar>& storage, BarRange& out) {
    out = BarRange();
    storage.clear();
    const std::vector<Bar>* raw = nullptr;
    switch (type) {
    case kPeriodMinute:
        if (parameter <= 0) return false;
        raw = source.Minutes(security, storage);
        break;
    case kPeriodDay: case kPeriodWeek: case kPeriodMonth:
        raw = source.Daily(security, storage);
        break;
    default:
        return false;
    }
    // No raw bars still counts as an offered period, with an empty range.
    if (!raw) return true;
    const std::vector<Bar>* bars = raw;
    // `raw` may be `storage` itself; the grouped vector is complete before the assignment replaces
    // it.
    if (type == kPeriodMinute && parameter > 1) bars = &(storage = GroupMinutes(*raw, parameter));
    else if (type == kPeriodWeek) bars = &(storage = GroupWeeks(*raw));
    else if (type == kPeriodMonth) bars = &(storage = GroupMonths(*raw));
    // Dates ascend, so the bars inside the bounds are one run.
    const uint32_t lo = lower > 0 ? (uint32_t)lower : 0;
    const uint32_t hi = upper > 0 ? (uint32_t)upper : UINT32_MAX;
    const Bar* first = bars->data();
    const Bar* last = first + bars->size();
    out.begin = std::lower_bound(first, last, lo, [](const Bar& b, uint32_t d) { return b.date < d; });
    // Searching from out.begin keeps the range empty, not reversed, when lower exceeds upper.
    out.end = std::upper_bound(out.begin, last, hi, [](uint32_t d, const Bar& b) { return d < b.date; });
    return true;
}

}  // namespace market
