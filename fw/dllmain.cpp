// The framework's DLL entry: the application object initialises at process attach.
#include "fw/winapp.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason != DLL_PROCESS_ATTACH) return TRUE;
    AfxDllAttach(hInstance);
    CWinApp* pApp = AfxGetStaticModuleState()->m_pCurrentWinApp;
    if (!pApp) return TRUE;
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    try {
        return pApp->InitInstance();
    } catch (...) {
        return FALSE;
    }
}
