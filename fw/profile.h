// INI file access through the platform's profile functions.
#pragma once
#include "fw/cstring.h"

// One key's value, whole at any length (the buffer grows until the value fits).
CString ReadProfileString(const char* pszFile, const char* pszSection, const char* pszKey,
                          const char* pszDefault = "");
// Writes one key, creating the file and the section when missing. The value is stored whole or not
// at all: when it does not read back as written, the previous value stays and the answer is false.
bool WriteProfileString(const char* pszFile, const char* pszSection, const char* pszKey, const char* pszValue);

// Several keys of one section read or saved as one, while any number of processes do the same: each
// holds the mutex pszLock (a name for the whole machine) meanwhile. A save writes the keys with
// WriteProfileString into a copy beside the file (its name + ".tmp"), flushes the copy and moves it over
// the file, so a reader finds the old file or the new one, whole, and the bytes are the platform's own.
// A key that fails keeps what WriteProfileString leaves. False: the file was not replaced (it is as it
// was) or, for a read, the lock was not had (the keys are read all the same).
bool ReadProfileKeys(const char* pszLock, const char* pszFile, const char* pszSection, const char* const* keys,
                     CString* values, int nCount);
bool WriteProfileKeys(const char* pszLock, const char* pszFile, const char* pszSection, const char* const* keys,
                      const CString* values, int nCount);
