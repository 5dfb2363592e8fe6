// The shell's folder browser answered as a user would: from a second thread, while the click that
// opened it waits on this one.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

// Runs open(), which shows the browser owned by hOwner on this thread, and answers it: the tree
// walked from the desktop down to folder (a Windows path, GBK), then OK. False with the reason in
// error when the browser did not open or the folder is not in its tree (it is cancelled then).
bool AnswerFolderBrowser(HWND hOwner, const std::string& folder, const std::function<void()>& open,
                         std::string& error);
