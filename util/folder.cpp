/*
 * Tests for folders by searching inside them and creates missing levels from the top down, moving
 * one component at a time from the remaining path to the built one.
 */
#include "util/folder.h"

#include <windows.h>

#include "fw/filefind.h"
#include "util/path_text.h"

// Position of the first real backslash, -1 when none.
static int FindBackslash(const CString& s) {
    for (int i = 0, step, n = s.GetLength(); i < n; i += step) {
        step = GbkCharLength(s, i, n);
        if (step == 1 && s[i] == '\\') return i;
    }
    return -1;
}

bool FolderExists(CString strPath) {
    if (strPath.IsEmpty()) return false;
    // An empty subfolder still counts as existing, because the search reports its "." entry.
    strPath += EndsWithBackslash(strPath) ? "*" : "\\*";
    CFileFind finder;
    bool found = finder.FindFile(strPath) != FALSE;
    finder.Close();
    return found;
}

bool CreateDirectoryPath(CString strPath) {
    if (FolderExists(strPath)) return true;
    if (strPath.IsEmpty()) return false;
    if (!EndsWithBackslash(strPath)) strPath += "\\";
    CString built;
    // For "\\srv\share\x" the first level tested is "\\srv\share\".
    if (strPath.Left(2) == "\\\\") {
        built = "\\\\";
        strPath = strPath.Mid(2);
        int p = FindBackslash(strPath);
        if (p > 0) {  // the server level is neither tested nor created
            built += strPath.Left(p) + "\\";
            strPath = strPath.Mid(p + 1);
        }
    }
    // "c:\a\b\" is tested as "c:\", "c:\a\", then "c:\a\b\".
    for (int p = FindBackslash(strPath); p >= 0; p = FindBackslash(strPath)) {
        built += strPath.Left(p) + "\\";
        if (!FolderExists(built) && !CreateDirectoryA(built, nullptr)) return false;
        strPath = strPath.Mid(p + 1);
    }
    return true;
}
