// The application object and the module-state switch of our framework.
#pragma once
#include <windows.h>

class CWinApp;

// Which module's resources and application object the current call works for.
struct AFX_MODULE_STATE {
    HINSTANCE m_hCurrentInstanceHandle = nullptr;
    CWinApp* m_pCurrentWinApp = nullptr;
};

AFX_MODULE_STATE* AfxGetStaticModuleState();  // this module's own state
AFX_MODULE_STATE* AfxGetModuleState();        // the state the current thread runs in

// Switches the thread to a module state for a scope; restores the caller's on every path out.
class AFX_MAINTAIN_STATE {
public:
    explicit AFX_MAINTAIN_STATE(AFX_MODULE_STATE* pNew);
    ~AFX_MAINTAIN_STATE();
    AFX_MAINTAIN_STATE(const AFX_MAINTAIN_STATE&) = delete;
    AFX_MAINTAIN_STATE& operator=(const AFX_MAINTAIN_STATE&) = delete;
private:
    AFX_MODULE_STATE* m_pPrevious;
};
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE afxManagedState_(p)

class CWinApp {
public:
    explicit CWinApp(const char* pszAppName = nullptr);
    virtual ~CWinApp();
    virtual BOOL InitInstance() { return TRUE; }
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    HINSTANCE m_hInstance = nullptr;
    const char* m_pszAppName;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();

// A modal box with the application's name (the module's name when it has none) as caption.
int AfxMessageBox(const char* pszText, UINT nType = MB_OK);
const char* AfxGetAppName();

// Binds the module state to the DLL being attached.
void AfxDllAttach(HINSTANCE hInstance);
