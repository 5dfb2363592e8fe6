// The host's services, bound once by Initialize and read everywhere after. Below the plug-in object,
// the dialog, the worker and the base data writer, so none of them reaches up into another for the
// host. The plug-in's own module state is plugin/module.h.
#pragma once
#include "sdk/sdk.h"

extern IPluginHost* g_pPluginHost;
extern IDataService* g_pDataService;       // service 100
extern IUIService* g_pUIService;           // service 45
extern void* g_pServiceRequiredA;          // service 59: must exist, never called
extern void* g_pServiceRequiredB;          // service 94: must exist, never called
extern IGoodsDirectory* g_pGoodsDirectory;
extern IBoardDirectory* g_pBoardDirectory;
extern IMarketGroupDirectory* g_pMarketGroupDirectory;  // set on event 80000
