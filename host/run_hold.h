// Holds a run's thread inside a host call until the thread that owns the hold lets it go. The run asks by
// a sent message, which the owner serves only where it pumps or waits dispatching sent messages, so the
// owner knows which of its waits let the run on. Used by qelhost's presses during a run and by the
// dialog tests.
#pragma once
#include <windows.h>

#include <functional>

#include "fw/handle.h"

class RunHold {
public:
    // go(ask) is asked on the owner's thread; false keeps the run waiting.
    explicit RunHold(std::function<bool(int ask)> go);
    ~RunHold();
    RunHold(const RunHold&) = delete;
    RunHold& operator=(const RunHold&) = delete;

    // On the run's thread: returns once go(ask) has answered true. Asked again when the owner calls
    // Changed, not on a clock; a time-out only guards against a wake-up missed.
    void Wait(int ask);
    // On the owner's thread: an answer of go may be different now.
    void Changed();

private:
    static LRESULT CALLBACK Proc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

    std::function<bool(int)> m_go;
    HWND m_hWnd = nullptr;
    CHandle m_hChanged;  // auto-reset
};
