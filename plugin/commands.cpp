// The two command items: registration, their state and their dispatch.
#include <cstring>

#include "basedata/ybdbase_output.h"
#include "export/dlg_output.h"
#include "fw/winapp.h"
#include "plugin/plugin_object.h"
#include "plugin/protocol.h"
#include "sdk/host_call.h"
#include "sdk/module.h"

namespace {
const uint32_t kItemFlags = 511;
const int32_t kItemNoImage = -1;
const uint32_t kItemStyle = 13107204;  // 0xC80004
const char kExportName[] = "新数据导出";
const char kBaseDataName[] = "雁标实验需求基础数据";
const char kBaseDataCaption[] = "导出 雁标实验需求基础数据";
using protocol::kCommandBaseData;
using protocol::kCommandExport;

// The clear leaves the last byte of both fields zero, and strncpy stops one short of it, so a text
// too long for its field is cut but still terminated.
void SetTexts(CommandItemInfo& info, const char* pszName, const char* pszCaption) {
    std::memset(info.szName, 0, sizeof info.szName);
    std::memset(info.szCaption, 0, sizeof info.szCaption);
    std::strncpy(info.szName, pszName, sizeof info.szName - 1);
    std::strncpy(info.szCaption, pszCaption, sizeof info.szCaption - 1);
}
}  // namespace

void CQELDataExportObject::RegisterCommandItems() {
    IPluginHost* pHost = g_pPluginHost;
    // Without a host or a registry nothing is registered and nobody is told. A throw from the host
    // leaves here as HostCallFailed and ends in OnEvent's catch.
    ICommandRegistry* pRegistry = pHost ? (ICommandRegistry*)CallHost(
                                              [=] { return pHost->GetComponent(sdk::kComponentCommandRegistry); })
                                        : nullptr;
    // The cast picks the ICommandItemProvider part of this object, whose address differs from the
    // IPlugin part the host got first.
    const auto add = [=](const CommandItemInfo& item) {
        CallHost([&] { return pRegistry->AddCommandItem(item, static_cast<ICommandItemProvider*>(this)); });
    };
    CommandItemInfo info;
    std::memset(&info, 0, sizeof info);
    info.dwFlags = kItemFlags;
    info.nCommandId = kCommandExport;
    info.nImage = kItemNoImage;
    SetTexts(info, kExportName, kExportName);
    info.dwStyle = kItemStyle;
    if (pRegistry) add(info);

    // The same struct serves again: flags and style carry over from the first item.
    info.nCommandId = kCommandBaseData;
    info.nImage = kItemNoImage;
    SetTexts(info, kBaseDataName, kBaseDataCaption);
    if (pRegistry) add(info);
}

// Command 1: one export dialog at a time.
void CQELDataExportObject::OpenExportDialog() {
    // The old one goes first: its window (a stop and a bounded wait), then the object once its worker
    // has ended.
    m_pDlgOutPut.reset();
    // Kept apart from the reset above, since reset(new ...) alone would build the second dialog
    // before destroying the first.
    m_pDlgOutPut.reset(new CDlgOutPut(nullptr));
    IPluginHost* pHost = g_pPluginHost;
    CWnd mainWnd(CallHost([=] { return pHost->GetMainWindow(); }));
    m_pDlgOutPut->CreateFromHostTemplate(&mainWnd);
    m_pDlgOutPut->ShowWindow(SW_SHOW);
    m_pDlgOutPut->CenterWindow();
}

void CQELDataExportObject::UpdateCommandUI(ICommandItem* pItem) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!pItem) return;
    try {
        if (CallHost([=] { return pItem->GetId(); }) != kCommandExport) return;
        // Bound with no dialog, or with an idle one, gives 1; a busy run or an unbound plug-in
        // gives 0. The base data item has already returned above, its state untouched.
        const int bEnable = !m_bBound || (m_pDlgOutPut && m_pDlgOutPut->IsRunning()) ? 0 : 1;
        CallHost([=] { pItem->Enable(bEnable); });
    } catch (...) {
    }
}

// Does not ask again whether a run is busy: an export command that arrives during one replaces the
// dialog and so stops that run.
void CQELDataExportObject::ExecuteCommand(ICommandItem* pItem) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Half bound (a service or directory missing): the lookups would fail and blame the user's input.
    if (!pItem || !g_pPluginHost || !m_bBound) return;
    try {
        switch (CallHost([=] { return pItem->GetId(); })) {
        case kCommandExport:
            OpenExportDialog();
            break;
        case kCommandBaseData: {
            CYBDBaseDataOutput output;  // says itself what went wrong
            output.OutputData();
            break;
        }
        default:
            break;
        }
    } catch (...) {
    }
}
