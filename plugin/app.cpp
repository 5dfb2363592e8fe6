#include "plugin/app.h"

#include "plugin/module.h"
#include "plugin/plugin_object.h"
#include "plugin/protocol.h"
#include "sdk/module.h"

// Registered before theApp is built: both live in this file, so the order is fixed.
UINT g_nThreadOutputOkMsg = RegisterWindowMessageA(protocol::kThreadOutputOkMessage);
HINSTANCE g_hModuleInstance = nullptr;
CQELDataExportObject* g_pPluginObject = nullptr;
IPluginHost* g_pPluginHost = nullptr;
IDataService* g_pDataService = nullptr;
IUIService* g_pUIService = nullptr;
void* g_pServiceRequiredA = nullptr;
void* g_pServiceRequiredB = nullptr;
IGoodsDirectory* g_pGoodsDirectory = nullptr;
IBoardDirectory* g_pBoardDirectory = nullptr;
IMarketGroupDirectory* g_pMarketGroupDirectory = nullptr;

CQELDataExportApp theApp;

const char* GetDataFolder() { return g_pPluginObject ? g_pPluginObject->m_strDataPath.GetString() : ""; }

// Control-container and OLE set-up have no counterpart here: nothing COM-related runs
// under the loader lock.
BOOL CQELDataExportApp::InitInstance() {
    BOOL ok = CWinApp::InitInstance();
    if (ok) g_hModuleInstance = m_hInstance;
    return ok;
}
