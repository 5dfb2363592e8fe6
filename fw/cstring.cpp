/*
 * Searches, cuts, trims, replaces, compares and formats byte strings. The members work on the one
 * std::string the object holds, and a start beyond its end gives -1 or an empty text. Format and
 * AppendFormat both pass through FormatV. CompareNoCaseGbk and FileTitleOfPath follow lead and
 * trail bytes, while Find and Replace compare plain bytes.
 */
#include "fw/cstring.h"

#include <cstdio>
#include <cstring>
#include <vector>

int CString::Find(char c, int nStart) const {
    if (nStart < 0 || (size_t)nStart > m_s.size()) return -1;
    size_t p = m_s.find(c, (size_t)nStart);
    return p == std::string::npos ? -1 : (int)p;
}

int CString::Find(const char* psz, int nStart) const {
    if (!psz || nStart < 0 || (size_t)nStart > m_s.size()) return -1;
    size_t p = m_s.find(psz, (size_t)nStart);
    return p == std::string::npos ? -1 : (int)p;
}

CString CString::Left(int n) const {
    if (n <= 0) return CString();
    return CString(m_s.substr(0, (size_t)n));
}

CString CString::Mid(int nFirst) const {
    if (nFirst < 0) nFirst = 0;
    if ((size_t)nFirst >= m_s.size()) return CString();
    return CString(m_s.substr((size_t)nFirst));
}

CString CString::Mid(int nFirst, int nCount) const {
    if (nFirst < 0) nFirst = 0;
    if (nCount <= 0 || (size_t)nFirst >= m_s.size()) return CString();
    return CString(m_s.substr((size_t)nFirst, (size_t)nCount));
}

// GBK trail bytes begin at 0x40, above all of these, so Trim can test single bytes without cutting
// a character in half.
static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

CString& CString::Trim() {
    size_t b = 0, e = m_s.size();
    while (b < e && IsBlank(m_s[b])) ++b;
    while (e > b && IsBlank(m_s[e - 1])) --e;
    m_s = m_s.substr(b, e - b);
    return *this;
}

int CString::Replace(const char* pszOld, const char* pszNew) {
    if (!pszOld || !*pszOld) return 0;
    const std::string from(pszOld), to(pszNew ? pszNew : "");
    std::string out;
    int n = 0;
    size_t pos = 0;
    for (;;) {
        size_t p = m_s.find(from, pos);
        if (p == std::string::npos) break;
        out.append(m_s, pos, p - pos);
        out += to;
        // The search resumes behind the match in the old text, so inserted text is never searched
        // again: "aa" to "a" turns "aaaa" into "aa" and counts 2.
        pos = p + from.size();
        ++n;
    }
    if (n) {
        out.append(m_s, pos, std::string::npos);
        m_s.swap(out);
    }
    return n;
}

int CompareNoCaseGbk(const char* a, const char* b) {
    const unsigned char* p = (const unsigned char*)(a ? a : "");
    const unsigned char* q = (const unsigned char*)(b ? b : "");
    bool trail = false;  // the previous byte of both texts was the same lead byte
    for (;; ++p, ++q) {
        unsigned char x = *p, y = *q;
        if (!trail) {
            if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
            if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
        }
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
        // A trail byte can look like a letter: 81 41 and 81 61 are two characters, so after an
        // equal lead byte the next pair is compared unfolded and gives -1.
        trail = !trail && IsGbkLeadByte(x);
    }
}

int CString::CompareNoCase(const char* psz) const { return CompareNoCaseGbk(m_s.c_str(), psz); }

void CString::FormatV(const char* pszFormat, va_list args) {
    va_list copy;
    // The measuring pass uses up its list, so it gets a copy and args stays fresh for the second
    // pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (n < 0) { m_s.clear(); return; }
    std::vector<char> buf((size_t)n + 1);
    std::vsnprintf(buf.data(), buf.size(), pszFormat, args);
    // Assigned only now, so an argument may point into this same string.
    m_s.assign(buf.data(), (size_t)n);
}

void CString::Format(const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::AppendFormat(const char* pszFormat, ...) {
    CString tail;
    va_list args;
    va_start(args, pszFormat);
    tail.FormatV(pszFormat, args);
    va_end(args);
    m_s += tail.m_s;
}

char* CString::GetBuffer(int nMinLength) {
    // Never shrinks; the added bytes are zero, which lets ReleaseBuffer(-1) find the end of a
    // shorter text.
    if (nMinLength > (int)m_s.size()) m_s.resize((size_t)nMinLength);
    return &m_s[0];
}

void CString::ReleaseBuffer(int nNewLength) {
    if (nNewLength < 0) nNewLength = (int)std::strlen(m_s.c_str());
    m_s.resize((size_t)nNewLength);
}

std::string FileTitleOfPath(const char* pszPath) {
    const int n = (int)std::strlen(pszPath);
    int base = 0, dot = -1;
    for (int i = 0, step; i < n; i += step) {  // a trail byte can be 0x5C
        step = GbkCharLength(pszPath, i, n);
        if (step == 2) continue;
        // A separator drops an earlier dot, so "c:\a.b\c" gives "c" and is not cut at the folder's
        // dot.
        if (pszPath[i] == '\\' || pszPath[i] == '/') base = i + 1, dot = -1;
        else if (pszPath[i] == '.') dot = i;
    }
    return std::string(pszPath + base, (size_t)((dot >= 0 ? dot : n) - base));
}
