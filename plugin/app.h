/*
 * Declares the module's application object, whose InitInstance stores the module handle.
 */
#pragma once
#include "fw/winapp.h"

class CQELDataExportApp : public CWinApp {
public:
    CQELDataExportApp() : CWinApp(nullptr) {}
    BOOL InitInstance() override;
};

extern CQELDataExportApp theApp;
