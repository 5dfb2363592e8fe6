// INI file access through the platform's profile functions.
#pragma once
#include "fw/cstring.h"

// One key's value, whole at any length (the buffer grows until the value fits).
CString ReadProfileString(const char* pszFile, const char* pszSection, const char* pszKey,
                          const char* pszDefault = "");
// Writes one key, creating the file and the section when missing. The value is stored whole or not
// at all: when it does not read back as written, the previous value stays and the answer is false.
bool WriteProfileString(const char* pszFile, const char* pszSection, const char* pszKey, const char* pszValue);
