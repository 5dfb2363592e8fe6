// Folder helpers: make sure a folder path exists on disk.
#pragma once
#include "fw/cstring.h"

// True when a wildcard search inside the folder finds at least one entry.
bool FolderExists(CString strPath);
// Creates every missing level; false when a level cannot be created (levels made before stay).
bool CreateDirectoryPath(CString strPath);
