// INI file access through the platform's profile functions.
#pragma once
#include "fw/cstring.h"

// One key's value, whole at any length (the buffer grows until the value fits).
CString ReadProfileString(const char* pszFile, const char* pszSection, const char* pszKey,
                          const char* pszDefault = "");
// Writes one key, creating the file and the section when missing.
bool WriteProfileString(const char* pszFile, const char* pszSection, const char* pszKey, const char* pszValue);
