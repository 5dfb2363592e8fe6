// Watches the calling thread for message boxes: reports each as CAPTION<TAB>TEXT on standard
// error and presses its OK button, as a user would.
#pragma once
#include <windows.h>

class MessageBoxWatch {
public:
    MessageBoxWatch();
    ~MessageBoxWatch();
    MessageBoxWatch(const MessageBoxWatch&) = delete;
    MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;
    static int Count();  // message boxes seen in this process
};

// A message box of the calling thread that is open now, or null.
HWND FindOpenMessageBox();
