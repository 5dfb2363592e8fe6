// CString: narrow text in the host's code page (GBK); lengths and positions count bytes.
#pragma once
#include <cstdarg>
#include <string>

class CString {
public:
    CString() = default;
    CString(const char* psz) : m_s(psz ? psz : "") {}
    CString(const char* p, int nLength) : m_s(p, p + nLength) {}
    CString(const std::string& s) : m_s(s) {}

    int GetLength() const { return (int)m_s.size(); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    operator const char*() const { return m_s.c_str(); }
    const char* GetString() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }
    char GetAt(int i) const { return m_s[(size_t)i]; }
    char operator[](int i) const { return m_s[(size_t)i]; }

    CString& operator=(const char* psz) { m_s = psz ? psz : ""; return *this; }
    CString& operator+=(const CString& s) { m_s += s.m_s; return *this; }
    CString& operator+=(const char* psz) { if (psz) m_s += psz; return *this; }
    CString& operator+=(char c) { m_s += c; return *this; }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_s != b.m_s; }
    friend bool operator!=(const CString& a, const char* b) { return a.m_s != (b ? b : ""); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

    // Find: -1 when absent. Byte-wise; callers search only for ASCII that never occurs in a trail byte.
    int Find(char c, int nStart = 0) const;
    int Find(const char* psz, int nStart = 0) const;
    CString Left(int n) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString& Trim();                 // blanks, tabs, CR, LF at both ends
    int Replace(const char* pszOld, const char* pszNew);
    int CompareNoCase(const char* psz) const;  // ASCII letters fold, double-byte characters compare as they are

    void Format(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void FormatV(const char* pszFormat, va_list args);
    void AppendFormat(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Buffer access for calls that fill a C buffer.
    char* GetBuffer(int nMinLength);
    void ReleaseBuffer(int nNewLength = -1);

private:
    std::string m_s;
};

// The first byte of a GBK double-byte character. Its trail byte can be 0x5C, the backslash, so a search
// for "\\" "," "(" ")" must step over it.
inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// Bytes of the character at p[i] of a text of n bytes: 2 for a lead byte with its trail, else 1 (a lead byte
// at the very end stands alone).
inline int GbkCharLength(const char* p, int i, int n) { return IsGbkLeadByte((unsigned char)p[i]) && i + 1 < n ? 2 : 1; }

// The file name of a path without its folder and extension ("c:\\a\\b.dll" gives "b").
std::string FileTitleOfPath(const char* pszPath);

// GBK-aware ASCII case fold compare (lead byte 0x81-0xFE and its trail compared as they are).
int CompareNoCaseGbk(const char* a, const char* b);
