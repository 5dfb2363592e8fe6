#include "export/export_file.h"

#include <charconv>
#include <cstring>

namespace {
const char kFullWidthComma[] = "，";  // two bytes in GBK
const char kHeaderText[] = "时间,股票的名称,股票市场,代码";

bool NeedsQuotes(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] == ',' || p[i] == '"') return true;  // never a GBK trail byte
    return false;
}

void AppendField(std::string& out, const char* p, size_t n) {
    out += ',';
    if (!NeedsQuotes(p, n)) {
        out.append(p, n);
        return;
    }
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '"') out += '"';
        out += p[i];
    }
    out += '"';
}
}  // namespace

bool FormExportPath(const char* pszFolder, int nFirstDay, int nLastDay, const ExportClock& now,
                    const char* pszType, CString& strPath) {
    const CString type(pszType);
    if (type != ".txt" && type != ".csv") return false;
    CString stamp;
    stamp.Format("%d-%d-%d_%d：%d：%d", now.nYear, now.nMonth, now.nDay, now.nHour, now.nMinute, now.nSecond);
    strPath.Format("%s\\%d-%d_%s(%s)%s", pszFolder ? pszFolder : "", nFirstDay, nLastDay, "OutPutFile",
                   stamp.GetString(), type.GetString());
    return true;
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

void AppendHeaderLine(std::string& out, const CArray<CString, CString&>& entries) {
    out += kHeaderText;
    for (int i = 0; i < entries.GetSize(); ++i) {
        out += ',';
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

void AppendRowLead(std::string& out, const char* pDate, int nDateLength, bool bIntraday, uint32_t nTime,
                   const std::string& goodsFields) {
    out.append(pDate, (size_t)nDateLength);
    if (bIntraday) {
        char buf[16];
        buf[0] = ' ';
        char* p = buf + 1;
        if (nTime < 1000000u) {  // "%06u": six digits, zero-padded
            for (int i = 5; i >= 0; --i, nTime /= 10) p[i] = (char)('0' + nTime % 10);
            p += 6;
        } else {
            p = std::to_chars(p, buf + sizeof buf, nTime).ptr;
        }
        out.append(buf, (size_t)(p - buf));
    }
    out += goodsFields;
}

namespace {
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* PutUint32(char* p, uint32_t n) {
    char tmp[10];
    char* t = tmp + sizeof tmp;
    while (n >= 100) {
        const uint32_t r = n % 100;
        n /= 100;
        t -= 2;
        std::memcpy(t, kDigitPairs + 2 * r, 2);
    }
    if (n >= 10) {
        t -= 2;
        std::memcpy(t, kDigitPairs + 2 * n, 2);
    } else {
        *--t = (char)('0' + n);
    }
    const size_t len = (size_t)(tmp + sizeof tmp - t);
    std::memcpy(p, t, len);
    return p + len;
}

char* PutSixDigits(char* p, uint32_t n) {  // n < 1,000,000, zero-padded
    std::memcpy(p, kDigitPairs + 2 * (n / 10000), 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (n / 100 % 100), 2);
    std::memcpy(p + 4, kDigitPairs + 2 * (n % 100), 2);
    return p + 6;
}

// "%f" of a float widened to double, in integer steps: v = m * 2^e exactly, so v * 10^6 is
// m * 10^6 / 2^-e, rounded half to even. Null for what only the general formatter handles.
char* FormatFloatFixed6(char* p, float fValue) {
    uint32_t bits;
    std::memcpy(&bits, &fValue, sizeof bits);
    const uint32_t biased = (bits >> 23) & 0xFFu;
    const uint32_t m = (bits & 0x7FFFFFu) | (biased ? 0x800000u : 0u);
    const int e = biased ? (int)biased - 150 : -149;
    if (biased == 0xFFu || e > 8) return nullptr;  // not finite, or at least 2^32
    if (bits >> 31) *p++ = '-';
    if (e >= 0) {
        p = PutUint32(p, m << e);
        std::memcpy(p, ".000000", 7);
        return p + 7;
    }
    const int k = -e;
    const uint64_t x = (uint64_t)m * 1000000u;  // below 2^44
    uint64_t q = 0;
    if (k < 45) {  // otherwise below one half: zero, and never a tie (10^6 is no power of two)
        q = x >> k;
        const uint64_t r = x & ((1ull << k) - 1), half = 1ull << (k - 1);
        if (r > half || (r == half && (q & 1))) ++q;
    }
    // q < 2^45: split with 32-bit steps where they suffice (i686 has no 64-bit divide)
    uint32_t whole, frac;
    if (q >> 32 == 0) {
        whole = (uint32_t)q / 1000000u;
        frac = (uint32_t)q % 1000000u;
    } else {
        whole = (uint32_t)((double)q * 1e-6);  // q is exact in a double; fix the one-off below
        int64_t rest = (int64_t)q - (int64_t)whole * 1000000;
        while (rest < 0) rest += 1000000, --whole;
        while (rest >= 1000000) rest -= 1000000, ++whole;
        frac = (uint32_t)rest;
    }
    p = PutUint32(p, whole);
    *p++ = '.';
    return PutSixDigits(p, frac);
}
}  // namespace

void AppendValue(std::string& out, float fValue) {
    // FLT_MAX widened prints 39 integer digits; with sign, point and six decimals it fits.
    char buf[64];
    buf[0] = ',';
    char* end = FormatFloatFixed6(buf + 1, fValue);
    if (!end) end = std::to_chars(buf + 1, buf + sizeof buf, (double)fValue, std::chars_format::fixed, 6).ptr;
    out.append(buf, (size_t)(end - buf));
}
