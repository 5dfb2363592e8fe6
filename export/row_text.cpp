#include "export/row_text.h"

#include <charconv>
#include <cstring>

#include "export/export_format.h"

using namespace exportformat;

namespace {
// None of the characters that ask for quotes is ever a GBK trail byte.
bool NeedsQuotes(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] && std::strchr(kQuotedWhenHolding, p[i])) return true;
    return false;
}

void AppendField(std::string& out, const char* p, size_t n) {
    out += kSeparator;
    if (!NeedsQuotes(p, n)) {
        out.append(p, n);
        return;
    }
    out += kQuote;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == kQuote) out += kQuote;
        out += p[i];
    }
    out += kQuote;
}
}  // namespace

bool IsExportFileType(const char* pszType) {
    return pszType && (std::strcmp(pszType, kTypeTxt) == 0 || std::strcmp(pszType, kTypeCsv) == 0);
}

bool FormExportPath(const char* pszFolder, int nFirstDay, int nLastDay, const ExportClock& now,
                    const char* pszType, CString& strPath) {
    if (!IsExportFileType(pszType)) return false;
    CString stamp;
    stamp.Format(kStampFormat, now.nYear, now.nMonth, now.nDay, now.nHour, now.nMinute, now.nSecond);
    strPath.Format(kPathFormat, pszFolder ? pszFolder : "", nFirstDay, nLastDay, kFileStem, stamp.GetString(), pszType);
    return true;
}

CString WithNameCounter(const CString& strPath, int nCounter) {
    const std::string& path = strPath.str();
    const size_t dot = path.rfind('.');  // the type's: the stamp has none
    CString out;
    out.Format("%s_%d%s", path.substr(0, dot).c_str(), nCounter, dot == std::string::npos ? "" : path.c_str() + dot);
    return out;
}

CString HeaderFormOfEntry(const CString& strEntry) {
    CString s(strEntry);
    s.Replace(",", kFullWidthComma);
    return s;
}

CString LookupFormOfEntry(const CString& strHeaderForm) {
    const std::string& in = strHeaderForm.str();
    std::string out;
    out.reserve(in.size());
    for (int i = 0, step, n = (int)in.size(); i < n; i += step) {
        step = GbkCharLength(in.data(), i, n);
        if (step == 2 && in[i] == kFullWidthComma[0] && in[i + 1] == kFullWidthComma[1]) out += ',';
        else out.append(in, (size_t)i, (size_t)step);
    }
    return CString(out);
}

void AppendHeaderLine(std::string& out, const CStringArray& entries) {
    out += kHeaderText;
    for (int i = 0; i < entries.GetSize(); ++i) {
        out += kSeparator;
        out += entries[i].str();
    }
    AppendLineEnd(out);
}

int FormDateText(char* pBuffer, int nDayNumber) {
    char* p = pBuffer;
    char* end = pBuffer + 16;
    p = std::to_chars(p, end, nDayNumber / 10000).ptr;
    *p++ = '-';
    p = std::to_chars(p, end, nDayNumber / 100 % 100).ptr;
    *p++ = '-';
    p = std::to_chars(p, end, nDayNumber % 100).ptr;
    *p = '\0';
    return (int)(p - pBuffer);
}

void FormGoodsFields(std::string& out, const char* pszName, const char* pszFullCode, const char* pszCode) {
    out.clear();
    if (!pszName) pszName = "";
    if (!pszFullCode) pszFullCode = "";
    if (!pszCode) pszCode = "";
    AppendField(out, pszName, strlen(pszName));
    AppendField(out, pszFullCode, strnlen(pszFullCode, 4));
    AppendField(out, pszCode, strlen(pszCode));
}

namespace {
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

unsigned DigitCount(uint32_t n) {
    unsigned d = 1;
    for (;;) {
        if (n < 10) return d;
        if (n < 100) return d + 1;
        if (n < 1000) return d + 2;
        if (n < 10000) return d + 3;
        n /= 10000;
        d += 4;
    }
}

// Written from the end backwards, two digits a step.
char* PutUint32(char* p, uint32_t n) {
    char* const end = p + DigitCount(n);
    char* t = end;
    while (n >= 100) {
        const uint32_t q = n / 100;
        t -= 2;
        std::memcpy(t, kDigitPairs + 2 * (n - 100 * q), 2);
        n = q;
    }
    if (n >= 10) std::memcpy(t - 2, kDigitPairs + 2 * n, 2);
    else t[-1] = (char)('0' + n);
    return end;
}

char* PutSixDigits(char* p, uint32_t n) {  // n < 1,000,000, zero-padded
    // Both quotients from n side by side, neither waiting on the other's rest.
    const uint32_t high = n / 10000, hundreds = n / 100;
    std::memcpy(p, kDigitPairs + 2 * high, 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (hundreds - 100 * high), 2);
    std::memcpy(p + 4, kDigitPairs + 2 * (n - 100 * hundreds), 2);
    return p + 6;
}

// "%f" of a float widened to double, in integer steps: v = m * 2^e exactly. Its whole part is
// m shifted right; its six decimals are the fraction bits times 10^6, shifted and rounded half to even
// (the whole part times 10^6 is even, so the decimals' last digit decides). Null for what only the
// general formatter handles.
char* FormatFloatFixed6(char* p, float fValue) {
    uint32_t bits;
    std::memcpy(&bits, &fValue, sizeof bits);
    const uint32_t biased = (bits >> 23) & 0xFFu;
    const uint32_t m = (bits & 0x7FFFFFu) | (biased ? 0x800000u : 0u);
    const int e = biased ? (int)biased - 150 : -149;
    if (biased == 0xFFu || e > 8) return nullptr;  // not finite, or at least 2^32
    *p = '-';  // kept only for a negative value: its sign is as likely as not, so no branch on it
    p += bits >> 31;
    if (e >= 0) {
        p = PutUint32(p, m << e);
        std::memcpy(p, ".000000", 7);
        return p + 7;
    }
    const int k = -e;
    uint32_t whole = 0, frac = 0;
    if (k < 32) {  // in 32-bit halves: i686 shifts a 64-bit value in several steps
        const uint32_t fraction = k < 24 ? m & ((1u << k) - 1) : m;  // m < 2^24
        if (k < 24) whole = m >> k;
        const uint64_t x = (uint64_t)fraction * 1000000u;
        const uint32_t low = (uint32_t)x, high = (uint32_t)(x >> 32);
        frac = low >> k | high << (32 - k);  // k is at least 1
        // Up when the rest is over one half, or is one half and frac is odd: which way is as likely
        // as not, so the sum decides rather than a branch.
        const uint32_t r = low & ((1u << k) - 1), half = 1u << (k - 1);
        frac += r + (frac & 1) > half;
    } else if (k < 45) {  // otherwise below one half of the last decimal: zero, and never a tie (10^6 is no power of two)
        const uint64_t x = (uint64_t)m * 1000000u;  // all fraction: below 2^44
        frac = (uint32_t)(x >> k);
        const uint64_t r = x & ((1ull << k) - 1), half = 1ull << (k - 1);
        frac += r + (frac & 1) > half;
    }
    if (frac == 1000000u) frac = 0, ++whole;  // rounded up into the whole part
    p = PutUint32(p, whole);
    *p++ = '.';
    return PutSixDigits(p, frac);
}
}  // namespace

namespace {
// n bytes, in whole steps: up to a step less one past n is read and written too.
char* PutInSteps(char* p, const char* pText, size_t n) {
    for (size_t k = 0; k < n; k += kCopyStep) std::memcpy(p + k, pText + k, kCopyStep);
    return p + n;
}
}  // namespace

char* PutRowLead(char* p, const char* pDate, int nDateLength, bool bIntraday, uint32_t nTime,
                 const char* pGoodsFields, size_t nGoodsFields) {
    p = PutInSteps(p, pDate, (size_t)nDateLength);
    if (bIntraday) {
        *p++ = ' ';
        // "%06u": six digits, zero-padded; a longer figure whole
        p = nTime < 1000000u ? PutSixDigits(p, nTime) : PutUint32(p, nTime);
    }
    return PutInSteps(p, pGoodsFields, nGoodsFields);
}

char* PutValue(char* p, float fValue) {
    *p++ = kSeparator;
    char* end = FormatFloatFixed6(p, fValue);
    return end ? end : std::to_chars(p, p + kValueFieldMax - 1, (double)fValue, std::chars_format::fixed, 6).ptr;
}
