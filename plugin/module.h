// The plug-in's own module-wide state, set at load and by the plug-in object. The one header of
// plugin/ that export/ reads (the dialog's template, its finish message and its settings folder).
#pragma once
#include <windows.h>

class CQELDataExportObject;

extern UINT g_nThreadOutputOkMsg;    // "WM_THREAD_OUTPUT_OK", registered at load
extern HINSTANCE g_hModuleInstance;  // set by InitInstance
extern CQELDataExportObject* g_pPluginObject;

// The plug-in's data folder (host folder + "Quarvel\DataOutPut\", with its backslash); empty
// while no plug-in object is bound.
const char* GetDataFolder();
