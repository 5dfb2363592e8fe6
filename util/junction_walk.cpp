#include "util/junction_walk.h"

#include <cstring>

#include "util/path_text.h"

namespace {
bool IsFolder(uint32_t attrs) { return attrs != kNoAttributes && (attrs & kAttrDirectory); }
bool IsReparseFolder(uint32_t attrs) {
    return attrs != kNoAttributes && (attrs & (kAttrDirectory | kAttrReparsePoint)) == (kAttrDirectory | kAttrReparsePoint);
}
// The backslash at cut is the one of a drive root ("c:\...").
bool IsDriveRootCut(const CString& path, int cut) { return cut == 2 && path[1] == ':'; }
}  // namespace

void WalkToJunction(const CString& strPath, const JunctionQueries& queries, char* pszOut, size_t nSize) {
    if (!pszOut || nSize == 0) return;
    pszOut[0] = 0;
    CString path = strPath, tail;
    // A trailing backslash would make an empty last component; a drive root keeps its own.
    while (path.GetLength() > 3 && EndsWithBackslash(path)) path = path.Left(path.GetLength() - 1);
    uint32_t attrs = queries.attributes(path);
    if (attrs == kNoAttributes) return;
    if (!IsFolder(attrs)) {
        int cut = FindLastBackslash(path);
        if (cut < 0) return;
        tail = path.Mid(cut + 1);
        // A file directly in a drive root: its folder is "c:\", never "c:" (the drive's current folder).
        path = path.Left(IsDriveRootCut(path, cut) ? cut + 1 : cut);
        attrs = queries.attributes(path);
        if (!IsFolder(attrs)) return;
    }
    for (;;) {
        if (IsReparseFolder(attrs)) {
            std::string target;
            if (queries.readJunction(path, target)) JoinJunctionTarget(target.c_str(), tail, pszOut, nSize);
            return;  // the first reparse folder ends the walk, junction or not
        }
        int cut = FindLastBackslash(path);
        if (cut < 0 || IsDriveRootCut(path, cut)) return;  // a drive root is no junction
        tail = path.Mid(cut + 1) + "\\" + tail;
        path = path.Left(cut);
        attrs = queries.attributes(path);
        if (attrs == kNoAttributes) return;
    }
}

bool JoinJunctionTarget(const char* pszSubstitute, const char* pszTail, char* pszOut, size_t nSize) {
    if (!pszOut || nSize == 0) return false;
    pszOut[0] = 0;
    if (!pszSubstitute) return false;
    if (std::strncmp(pszSubstitute, "\\??\\", 4) == 0) pszSubstitute += 4;
    if (!pszTail) pszTail = "";
    size_t target = std::strlen(pszSubstitute), tail = std::strlen(pszTail);
    if (target + 1 + tail + 1 > nSize) return false;
    std::memcpy(pszOut, pszSubstitute, target);
    pszOut[target] = '\\';
    std::memcpy(pszOut + target + 1, pszTail, tail + 1);
    return true;
}
