// Watches the calling thread for message boxes: reports each as CAPTION<TAB>TEXT on standard
// error and presses its OK button, as a user would.
#pragma once

class MessageBoxWatch {
public:
    MessageBoxWatch();
    ~MessageBoxWatch();
    MessageBoxWatch(const MessageBoxWatch&) = delete;
    MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;
    static int Count();  // message boxes seen in this process
};
