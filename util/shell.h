// The shell's folder browser and file copies on the clipboard.
#pragma once
#include <windows.h>

#include "fw/stringlist.h"

enum BrowseResult { browseChosen = 1, browseCancelled = 2, browseFailed = 3 };
// Lets the user pick a file-system folder, starting at strPath when it names one. On browseChosen
// strPath holds the folder with a trailing backslash; otherwise it is unchanged.
int BrowseForFolder(const char* pszTitle, CString& strPath, HWND hOwner);
// Puts the paths on the clipboard as a file drop to be copied (as the file manager's Copy does).
bool CopyFilesToClipboard(const CStringList& paths);
