#include "export/export_file.h"

#include <charconv>
#include <cstring>

namespace {
const char kFullWidthComma[] = "，";  // two bytes in GBK
const char kHeaderText[] = "时间,股票的名称,股票市场,代码";

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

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
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = (unsigned char)in[i];
        if (IsLeadByte(c) && i + 1 < in.size()) {
            if (in[i] == kFullWidthComma[0] && in[i + 1] == kFullWidthComma[1]) out += ',';
            else out.append(in, i, 2);
            ++i;
        } else {
            out += in[i];
        }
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

void AppendValue(std::string& out, float fValue) {
    // FLT_MAX widened prints 39 integer digits; with sign, point and six decimals it fits.
    char buf[64];
    buf[0] = ',';
    char* end = std::to_chars(buf + 1, buf + sizeof buf, (double)fValue, std::chars_format::fixed, 6).ptr;
    out.append(buf, (size_t)(end - buf));
}
