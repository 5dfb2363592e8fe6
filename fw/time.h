// CTime: a signed 64-bit count of seconds since 1970-01-01 00:00 UTC, read in the local calendar.
#pragma once
#include <cstdint>
#include <ctime>

#include "fw/cstring.h"

// <windows.h> maps GetCurrentTime to GetTickCount; include it before this header.
#ifdef GetCurrentTime
#undef GetCurrentTime
#endif

class CTime {
public:
    CTime() = default;
    explicit CTime(int64_t nTime) : m_time(nTime) {}
    // Local time, normalised by the C library (day 31 of a 30-day month rolls over); the
    // platform decides daylight saving. Zero when the conversion rejects it (before 1970 and the like).
    CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);

    static CTime GetCurrentTime();

    int64_t GetTime() const { return m_time; }
    bool GetLocalTm(std::tm& out) const;  // false when the local calendar cannot hold the value
    int GetYear() const;                  // local calendar; 0 when unknown
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    CString Format(const char* pszFormat) const;  // strftime in local time; empty when unknown

    friend bool operator==(CTime a, CTime b) { return a.m_time == b.m_time; }
    friend bool operator!=(CTime a, CTime b) { return a.m_time != b.m_time; }

private:
    int64_t m_time = 0;
};

// Local time to seconds since 1970; -1 when the platform rejects it or it lies before 1970.
int64_t LocalToTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
