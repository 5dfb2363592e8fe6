// Whole-file operations: the folder of a file, reading, moving over an existing file.
#pragma once
#include "fw/bytearray.h"
#include "fw/cstring.h"

// Creates every folder up to the file's last backslash; false when there is none at position > 0.
bool CreateFileFolder(const CString& strFilePath);
// Reads the whole file into the array; on any failure the array is left as it was and false returned.
bool ReadWholeFile(const CString& strPath, CByteArray& data);
// Moves the source to the target, replacing a file there. A failed move leaves the target as it was.
bool MoveFileReplace(const CString& strSource, const CString& strTarget);
