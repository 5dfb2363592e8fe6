// Path texts: the parts of a path, and the text of a resolved junction.
#pragma once
#include <cstddef>

#include "fw/cstring.h"

// Drive and folder of a path ("c:\a\b.txt" -> "c:\a\").
CString GetPathFolder(const CString& strPath);
// Name and extension of a path ("c:\a\b.txt" -> "b.txt").
CString GetPathFileName(const CString& strPath);

// Position of the last backslash that is not a trail byte, -1 when none.
int FindLastBackslash(const CString& strPath);
bool EndsWithBackslash(const CString& strPath);

// Writes the junction's substitute name (without a leading "\??\"), a backslash and the tail into
// the buffer. When that does not fit (terminator included) the buffer is left empty and false returned.
bool JoinJunctionTarget(const char* pszSubstitute, const char* pszTail, char* pszOut, size_t nSize);
