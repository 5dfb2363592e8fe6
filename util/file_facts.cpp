/*
 * Reads and changes facts about a single path by two routes. Existence and size come from a
 * directory search, so a wildcard works there and a folder can be told from a file. Times and
 * attributes go straight to the Win32 attribute calls, which take the path literally. The
 * search-based functions each own a local finder, and no state survives a call.
 */
#include "util/file_facts.h"

#include "fw/filefind.h"
#include "fw/oleexception.h"
#include "fw/handle.h"

namespace {
// The first entry the search reports, or none.
bool FirstMatch(CFileFind& finder, const CString& strPath) {
    // FindFile only starts the search. The finder describes an entry after FindNextFile, so that
    // call is needed even for one match, and its result merely says whether more follow.
    if (!finder.FindFile(strPath)) return false;
    finder.FindNextFile();
    return true;
}

// Walks the matches to the first that is not a folder.
bool FirstFileMatch(CFileFind& finder, const CString& strPath) {
    for (BOOL more = finder.FindFile(strPath); more;) {
        // The result is kept for the loop test, not acted on here: FALSE marks the last entry,
        // which still has to be examined.
        more = finder.FindNextFile();
        if (!finder.IsDirectory()) return true;
    }
    return false;
}

// Gives the raw UTC time; the callers convert it. On failure pTime stays unwritten, so it must not
// be read then.
bool ChosenTime(const CString& strPath, int nWhich, FILETIME* pTime) {
    if (nWhich < 0 || nWhich > 2) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(strPath, GetFileExInfoStandard, &data)) return false;
    *pTime = nWhich == 0 ? data.ftCreationTime : nWhich == 1 ? data.ftLastWriteTime : data.ftLastAccessTime;
    return true;
}

// Three outcomes: -1 when the attributes cannot be read, 0 when they cannot be set, nonzero when
// done. Compare with -1 before testing for truth, since -1 also counts as true.
BOOL ChangeReadOnly(const CString& strPath, bool bSet) {
    DWORD attrs = GetFileAttributesA(strPath);
    if (attrs == INVALID_FILE_ATTRIBUTES) return (BOOL)INVALID_FILE_ATTRIBUTES;
    // Changes one bit of the value just read, so that hidden, system and the like are written back
    // as they were.
    attrs = bSet ? attrs | FILE_ATTRIBUTE_READONLY : attrs & ~(DWORD)FILE_ATTRIBUTE_READONLY;
    return SetFileAttributesA(strPath, attrs);
}
}  // namespace

bool FileExists(const CString& strPath) {
    CFileFind finder;
    return FirstMatch(finder, strPath) && !finder.IsDirectory();
}

bool QueryFileSize(const CString& strPath, uint64_t* pnSize) {
    CFileFind finder;
    if (!FirstMatch(finder, strPath) || finder.IsDirectory()) return false;
    if (pnSize) *pnSize = finder.GetLength();
    return true;
}

// The cast keeps the low 32 bits: a file of 4294967301 bytes gives 5.
DWORD GetFileLength(const CString& strPath) {
    CFileFind finder;
    return FirstFileMatch(finder, strPath) ? (DWORD)finder.GetLength() : INVALID_FILE_SIZE;
}

// An empty file gives 0 as well; QueryFileSize tells the two cases apart.
uint64_t GetFileLength64(const CString& strPath) {
    CFileFind finder;
    return FirstFileMatch(finder, strPath) ? finder.GetLength() : 0;
}

bool GetFileTimeYmd(const CString& strPath, int nWhich, int* pnDate, int* pnTime) {
    FILETIME utc;
    SYSTEMTIME utcParts, st;
    // The offset in force on the file's date, as SetFileTimeYmd applies it, not today's.
    if (!ChosenTime(strPath, nWhich, &utc) || !FileTimeToSystemTime(&utc, &utcParts) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &st))
        return false;
    // Packs decimal digits: 5 March 2024, 14:07:09 becomes 20240305 and 140709. Fractions of a
    // second are dropped.
    if (pnDate) *pnDate = st.wYear * 10000 + st.wMonth * 100 + st.wDay;
    if (pnTime) *pnTime = st.wHour * 10000 + st.wMinute * 100 + st.wSecond;
    return true;
}

// FileTimeToLocalFileTime applies the offset in force now, so for a date in the other half of the
// year the result can differ by an hour from GetFileTimeYmd.
bool GetFileTimeLocal(const CString& strPath, int nWhich, FILETIME* pTime) {
    FILETIME utc, local;
    if (!ChosenTime(strPath, nWhich, &utc) || !FileTimeToLocalFileTime(&utc, &local)) return false;
    if (pTime) *pTime = local;
    return true;
}

bool SetFileTimeYmd(const CString& strPath, int /*nUnused*/, int nDate, int nTime) {
    CHandle file(CreateFileA(strPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    // Comes before the range checks, so a file that cannot be opened gives false even when the
    // date is bad.
    if (!file.IsValid()) return false;
    if (nDate < 19700102) nDate = 19700102;
    if (nDate > 20371230) nDate = 20371230;
    if (nTime > 235959) nTime = 235959;
    int year = nDate / 10000, month = nDate / 100 % 100, day = nDate % 100;
    int hour = nTime / 10000, minute = nTime / 100 % 100, second = nTime % 100;
    // The clamps above bound the whole number, not its parts: 126000 passes them and splits into
    // minute 60. A negative time is not clamped either; -1 leaves second -1 and ends here.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        AfxThrowOleException(E_FAIL);  // the handle closes as the exception leaves
    SYSTEMTIME st{};
    st.wYear = (WORD)year;
    st.wMonth = (WORD)month;
    st.wDay = (WORD)day;
    st.wHour = (WORD)hour;
    st.wMinute = (WORD)minute;
    st.wSecond = (WORD)second;
    // The offset in force on that date (summer or winter time), not today's; GetFileTimeYmd is the
    // exact inverse, so a time read back is the one set. The first step refuses days like 31 February.
    FILETIME local, utc;
    SYSTEMTIME utcParts;
    if (!SystemTimeToFileTime(&st, &local) || !TzSpecificLocalTimeToSystemTime(nullptr, &st, &utcParts) ||
        !SystemTimeToFileTime(&utcParts, &utc))
        AfxThrowOleException(E_INVALIDARG);
    return SetFileTime(file, &utc, &utc, &utc) != FALSE;
}

BOOL SetReadOnly(const CString& strPath) { return ChangeReadOnly(strPath, true); }
BOOL ClearReadOnly(const CString& strPath) { return ChangeReadOnly(strPath, false); }
