#include "util/path_text.h"

namespace {
// Each part of a split path is held in a MAX_PATH buffer: at most 259 bytes, cut between characters.
const int kMaxPart = 259;

CString Part(const CString& s, int first, int end) {
    int cut = first;
    for (int i = first; i < end;) {
        const int step = GbkCharLength(s, i, end);
        if (i + step - first > kMaxPart) break;
        i += step;
        cut = i;
    }
    return s.Mid(first, cut - first);
}

struct SplitParts {
    CString drive, folder, name, ext;
};

// Like the runtime's path split: "d:", then up to the last \ or /, then the name up to its last dot.
SplitParts SplitPath(const CString& s) {
    SplitParts parts;
    int n = s.GetLength(), start = 0;
    if (n >= 2 && s[1] == ':') {
        parts.drive = s.Left(2);
        start = 2;
    }
    int lastSep = -1, lastDot = -1;
    for (int i = start, step; i < n; i += step) {
        step = GbkCharLength(s, i, n);
        if (step == 2) continue;
        if (s[i] == '\\' || s[i] == '/') lastSep = i;
        else if (s[i] == '.') lastDot = i;
    }
    int nameStart = lastSep >= 0 ? lastSep + 1 : start;
    if (lastDot < nameStart) lastDot = n;
    parts.folder = Part(s, start, nameStart);
    parts.name = Part(s, nameStart, lastDot);
    parts.ext = Part(s, lastDot, n);
    return parts;
}
}  // namespace

int FindLastBackslash(const CString& s) {
    int last = -1;
    for (int i = 0, step, n = s.GetLength(); i < n; i += step) {
        step = GbkCharLength(s, i, n);
        if (step == 1 && s[i] == '\\') last = i;
    }
    return last;
}

bool EndsWithBackslash(const CString& s) { return !s.IsEmpty() && FindLastBackslash(s) == s.GetLength() - 1; }

CString GetPathFolder(const CString& strPath) {
    SplitParts parts = SplitPath(strPath);
    return parts.drive + parts.folder;
}

CString GetPathFileName(const CString& strPath) {
    SplitParts parts = SplitPath(strPath);
    return parts.name + parts.ext;
}
