// Module-wide state: the host's services, bound once by Initialize and read everywhere after.
// Below the plug-in object, the dialog, the worker and the base data writer, so none of them
// reaches up into another for the host.
#pragma once
#include <windows.h>

#include "sdk/sdk.h"

class CQELDataExportObject;

extern UINT g_nThreadOutputOkMsg;          // "WM_THREAD_OUTPUT_OK", registered at load
extern HINSTANCE g_hModuleInstance;        // set by InitInstance
extern CQELDataExportObject* g_pPluginObject;
extern IPluginHost* g_pPluginHost;
extern IDataService* g_pDataService;       // service 100
extern IUIService* g_pUIService;           // service 45
extern void* g_pServiceRequiredA;          // service 59: must exist, never called
extern void* g_pServiceRequiredB;          // service 94: must exist, never called
extern IGoodsDirectory* g_pGoodsDirectory;
extern IBoardDirectory* g_pBoardDirectory;
extern IMarketGroupDirectory* g_pMarketGroupDirectory;  // set on event 80000

// The plug-in's data folder (host folder + "Quarvel\DataOutPut\", with its backslash); empty
// while no plug-in object is bound.
const char* GetDataFolder();
