/*
 * Parks a run's thread by sending WM_APP to a message-only window owned by the thread that built
 * the object. Proc finds the object through the window's user data and calls m_go there, and the
 * answer travels back as the message result. Changed sets the event that cuts short the pause
 * between two questions.
 */
#include "host/run_hold.h"

namespace {
const char kClassName[] = "QelRunHold";
const DWORD kAskAgainMs = 50;
}  // namespace

RunHold::RunHold(std::function<bool(int)> go)
    : m_go(std::move(go)), m_hChanged(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);  // a second hold finds the class made
    m_hWnd = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (m_hWnd) SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, (LONG_PTR)this);
}

RunHold::~RunHold() {
    if (m_hWnd) DestroyWindow(m_hWnd);
}

void RunHold::Wait(int ask) {
    if (!m_hWnd) return;
    // SendMessage to a destroyed window returns 0, the same as a refusal, so IsWindow is what ends
    // the loop then.
    while (!SendMessageA(m_hWnd, WM_APP, (WPARAM)ask, 0) && IsWindow(m_hWnd))
        WaitForSingleObject(m_hChanged, kAskAgainMs);
}

void RunHold::Changed() {
    if (m_hChanged.IsValid()) SetEvent(m_hChanged);
}

LRESULT CALLBACK RunHold::Proc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* hold = reinterpret_cast<RunHold*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (msg == WM_APP && hold) return hold->m_go && hold->m_go((int)wParam) ? 1 : 0;
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}
