#include "fw/time.h"

namespace {
bool ToLocal(int64_t t, std::tm& out) {
    if (t < 0) return false;
#ifdef _WIN32
    __time64_t v = (__time64_t)t;
    return _localtime64_s(&out, &v) == 0;
#else
    std::time_t v = (std::time_t)t;
    return localtime_r(&v, &out) != nullptr;
#endif
}
}  // namespace

int64_t LocalToTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    if (nYear < 1900 || nYear > 30000) return -1;  // tm_year and the 64-bit runtime's range
    std::tm tm{};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMin;
    tm.tm_sec = nSec;
    tm.tm_isdst = -1;
#ifdef _WIN32
    int64_t t = (int64_t)_mktime64(&tm);
#else
    int64_t t = (int64_t)std::mktime(&tm);
#endif
    return t < 0 ? -1 : t;
}

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    int64_t t = LocalToTime(nYear, nMonth, nDay, nHour, nMin, nSec);
    m_time = t < 0 ? 0 : t;
}

// The runtime's time_t is 32 bits on i686: it ends at 2038-01-19 03:14:07 UTC.
CTime CTime::GetCurrentTime() {
#ifdef _WIN32
    return CTime((int64_t)_time64(nullptr));
#else
    return CTime((int64_t)std::time(nullptr));
#endif
}

bool CTime::GetLocalTm(std::tm& out) const { return ToLocal(m_time, out); }

int CTime::GetYear() const { std::tm tm; return GetLocalTm(tm) ? tm.tm_year + 1900 : 0; }
int CTime::GetMonth() const { std::tm tm; return GetLocalTm(tm) ? tm.tm_mon + 1 : 0; }
int CTime::GetDay() const { std::tm tm; return GetLocalTm(tm) ? tm.tm_mday : 0; }
int CTime::GetHour() const { std::tm tm; return GetLocalTm(tm) ? tm.tm_hour : 0; }
int CTime::GetMinute() const { std::tm tm; return GetLocalTm(tm) ? tm.tm_min : 0; }
int CTime::GetSecond() const { std::tm tm; return GetLocalTm(tm) ? tm.tm_sec : 0; }

CString CTime::Format(const char* pszFormat) const {
    std::tm tm;
    if (!pszFormat || !GetLocalTm(tm)) return CString();
    char buf[256];
    size_t n = std::strftime(buf, sizeof buf, pszFormat, &tm);
    return CString(buf, (int)n);
}
