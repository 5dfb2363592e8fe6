// Day numbers YYYYMMDD and calendar steps over them, free of time zones.
#pragma once

int DayNumberOf(int nYear, int nMonth, int nDay);
// A real calendar day from year 1 on.
bool IsDayNumber(int nDayNumber);
// The calendar day after the given one (month and year ends roll over).
int NextDayNumber(int nDayNumber);
// Calendar days from the first day to the last day (negative when the last comes first).
int DaysBetween(int nFirstDay, int nLastDay);
