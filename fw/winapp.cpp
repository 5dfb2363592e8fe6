#include "fw/winapp.h"

#include <cstring>

#include "fw/cstring.h"

static AFX_MODULE_STATE g_moduleState;
static thread_local AFX_MODULE_STATE* t_pCurrentState = nullptr;

AFX_MODULE_STATE* AfxGetStaticModuleState() { return &g_moduleState; }
AFX_MODULE_STATE* AfxGetModuleState() { return t_pCurrentState ? t_pCurrentState : &g_moduleState; }

AFX_MAINTAIN_STATE::AFX_MAINTAIN_STATE(AFX_MODULE_STATE* pNew) : m_pPrevious(t_pCurrentState) {
    t_pCurrentState = pNew;
}
AFX_MAINTAIN_STATE::~AFX_MAINTAIN_STATE() { t_pCurrentState = m_pPrevious; }

CWinApp::CWinApp(const char* pszAppName) : m_pszAppName(pszAppName) {
    g_moduleState.m_pCurrentWinApp = this;
}
CWinApp::~CWinApp() {
    if (g_moduleState.m_pCurrentWinApp == this) g_moduleState.m_pCurrentWinApp = nullptr;
}

CWinApp* AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp; }

HINSTANCE AfxGetInstanceHandle() {
    HINSTANCE h = AfxGetModuleState()->m_hCurrentInstanceHandle;
    return h ? h : GetModuleHandleA(nullptr);
}

const char* AfxGetAppName() {
    CWinApp* pApp = AfxGetApp();
    if (pApp && pApp->m_pszAppName) return pApp->m_pszAppName;
    static char s_name[MAX_PATH];
    if (!s_name[0]) {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(AfxGetInstanceHandle(), path, MAX_PATH);
        lstrcpynA(s_name, FileTitleOfPath(path).c_str(), MAX_PATH);
    }
    return s_name;
}

int AfxMessageBox(const char* pszText, UINT nType) {
    HWND hOwner = GetActiveWindow();
    return MessageBoxA(hOwner, pszText, AfxGetAppName(), nType);
}

void AfxDllAttach(HINSTANCE hInstance) {
    g_moduleState.m_hCurrentInstanceHandle = hInstance;
    if (g_moduleState.m_pCurrentWinApp) g_moduleState.m_pCurrentWinApp->m_hInstance = hInstance;
}
