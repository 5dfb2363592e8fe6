// The host's modal list picker: a list box of texts with OK and Cancel.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The picked index, or -1 on Cancel. Texts and title are GBK.
int PickFromList(HWND hOwner, const std::string& title, const std::vector<std::string>& items);
