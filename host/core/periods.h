// K-line periods the host offers and how their bars are built from the raw daily and one-minute bars.
#pragma once
#include <cstdint>
#include <vector>

#include "host/core/market_data.h"

namespace market {

// Period type codes handed to the plug-in.
const int kPeriodDay = 0, kPeriodMinute = 1, kPeriodWeek = 2, kPeriodMonth = 3;

// Days since 1970-01-01 of a YYYYMMDD date (proleptic Gregorian), and back.
int64_t DaysFromDate(uint32_t date);
uint32_t DateFromDays(int64_t days);
// 0 = Monday ... 6 = Sunday.
int Weekday(uint32_t date);
// ISO 8601 week as year * 100 + week.
uint32_t IsoWeek(uint32_t date);

// Consecutive groups of `size` one-minute bars within each day, counted from the day's first bar.
std::vector<Bar> GroupMinutes(const std::vector<Bar>& minutes, int size);
// Daily bars grouped by ISO week / calendar month, dated by the group's last trading day.
std::vector<Bar> GroupWeeks(const std::vector<Bar>& days);
std::vector<Bar> GroupMonths(const std::vector<Bar>& days);

// A run of bars in date order, inside the source's held bars or the caller's storage.
struct BarRange {
    const Bar* begin = nullptr;
    const Bar* end = nullptr;
    size_t size() const { return (size_t)(end - begin); }
};

// The bars of (type, parameter) with lower <= date <= upper; an upper bound of 0 or less means no bound
// and a lower bound of 0 means from the first bar. Weeks and months are built whole before the cut.
// Bars that had to be made live in `storage`. False when the period is not one the host offers.
bool BuildPeriod(const BarSource& source, size_t security, int type, int parameter, int lower, int upper,
                 std::vector<Bar>& storage, BarRange& out);

}  // namespace market
