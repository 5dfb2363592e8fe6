// Path texts: the parts of a path and its real backslashes.
#pragma once
#include "fw/cstring.h"

// Drive and folder of a path ("c:\a\b.txt" -> "c:\a\").
CString GetPathFolder(const CString& strPath);
// Name and extension of a path ("c:\a\b.txt" -> "b.txt").
CString GetPathFileName(const CString& strPath);

// Position of the last backslash that is not a trail byte, -1 when none.
int FindLastBackslash(const CString& strPath);
bool EndsWithBackslash(const CString& strPath);
