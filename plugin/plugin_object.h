// The plug-in object the host receives: IPlugin first, ICommandItemProvider second.
#pragma once
#include <memory>

#include "export/dlg_output.h"
#include "fw/cstring.h"
#include "fw/font.h"
#include "sdk/sdk.h"

class CQELDataExportObject : public IPlugin, public ICommandItemProvider {
public:
    CQELDataExportObject() = default;
    virtual ~CQELDataExportObject();

    // IGeneric, through both tables
    void* GetInterface(int nId) override;
    // IPlugin
    const char* const* GetRequiredModules() override;
    const int* GetEventCodes() override;
    int Initialize(IPluginHost* pHost) override;
    void OnEvent(int nCode) override;
    void Destroy() override;
    // ICommandItemProvider
    void OnItemEvent(intptr_t nValue) override;
    void UpdateCommandUI(ICommandItem* pItem) override;
    void ExecuteCommand(ICommandItem* pItem) override;

    CString m_strDataPath;               // host folder + "Quarvel\DataOutPut\"
    CFont m_font;
    std::unique_ptr<CDlgOutPut> m_pDlgOutPut;
    bool m_bBound = false;               // the last Initialize answered 1: the commands may run

private:
    void RegisterCommandItems();
    void OpenExportDialog();
};

extern "C" __declspec(dllexport) void* DllGetPluginObject2017(int nFirst, int nId);
