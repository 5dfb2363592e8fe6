/*
 * Creates the plug-in object, binds it to the host's services and takes it down again. The
 * exported function builds the object; Initialize then fills the module-wide pointers that the
 * command code reads, and sets m_bBound last. The commands event comes after that, because
 * registration needs the host and data service stored by Initialize. Destroy ends the object's
 * life. Exceptions from binding and event handling are caught here, so the host sees only a 0 or a
 * plain return.
 */
#include "plugin/plugin_object.h"

#include <cstring>

#include "export/dlg_output.h"
#include "fw/winapp.h"
#include "plugin/module.h"
#include "sdk/host_call.h"
#include "sdk/module.h"
#include "util/folder.h"

namespace {
// Both lists are handed out by address, so they are static, and each ends with a null or 0 that
// marks its end.
const char* const kRequiredModules[] = {"Quarvel.dll", "QuarvelUI.dll", nullptr};
const int kEventCodes[] = {sdk::kEventStartup, sdk::kEventCommands, 0};
const char kDataFolder[] = "Quarvel\\DataOutPut\\";
}  // namespace

extern "C" void* DllGetPluginObject2017(int nFirst, int nId) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (nFirst != 1) return nullptr;
    try {
        CQELDataExportObject* pObject = new CQELDataExportObject;
        void* pInterface = pObject->GetInterface(nId);
        // An unknown id leaves the object with no holder, so it goes at once. Otherwise the caller
        // owns it and gives it up through Destroy.
        if (!pInterface) delete pObject;
        return pInterface;
    } catch (...) {
        return nullptr;
    }
}

CQELDataExportObject::~CQELDataExportObject() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_font.DeleteObject();
    // An object that was never initialized must not clear the pointer of another that is in use.
    if (g_pPluginObject == this) g_pPluginObject = nullptr;
    m_pDlgOutPut.reset();  // stops its run and waits for the worker
}

void* CQELDataExportObject::GetInterface(int nId) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The result is an untyped pointer, so the cast fixes which base the caller gets.
    if (nId == 0 || nId == 1) return static_cast<IPlugin*>(this);
    return nullptr;
}

const char* const* CQELDataExportObject::GetRequiredModules() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return kRequiredModules;
}

const int* CQELDataExportObject::GetEventCodes() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return kEventCodes;
}

// Answers 1 only when each required step succeeded. An early 0 keeps the pointers already set:
// with the board directory missing, OnEvent can still register the commands, but m_bBound stays
// false and they refuse to run.
int CQELDataExportObject::Initialize(IPluginHost* pHost) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_bBound = false;
    try {
        g_pPluginObject = this;
        g_pPluginHost = pHost;
        if (!pHost) return 0;
        // Every call into the host through the guard: one that throws leaves the plug-in unbound, as a
        // missing service does (HostCallFailed, caught below).
        auto query = [pHost](int nId, void** ppService) {
            return CallHost([=] { return pHost->QueryService(nId, ppService); }) != 0;
        };
        if (!query(sdk::kServiceData, (void**)&g_pDataService)) return 0;
        if (!query(sdk::kServiceUI, (void**)&g_pUIService)) return 0;
        if (!query(sdk::kServiceRequiredA, &g_pServiceRequiredA)) return 0;
        if (!query(sdk::kServiceRequiredB, &g_pServiceRequiredB)) return 0;
        IDataService* pData = g_pDataService;
        if (!pData) return 0;
        g_pGoodsDirectory = (IGoodsDirectory*)CallHost([=] { return pData->GetDirectory(sdk::kDirGoodsKind, sdk::kDirGoodsId); });
        if (!g_pGoodsDirectory) return 0;
        g_pBoardDirectory = (IBoardDirectory*)CallHost([=] { return pData->GetDirectory(sdk::kDirBoardsKind, sdk::kDirBoardsId); });
        if (!g_pBoardDirectory) return 0;

        char home[MAX_PATH] = {};
        CallHost([&] { pHost->GetHomeFolder(home, MAX_PATH); });
        // Terminates the path even if the host filled the whole buffer.
        home[MAX_PATH - 1] = 0;
        // No separator is added, so the home folder must end with a backslash: "C:\Host\" gives
        // "C:\Host\Quarvel\DataOutPut\".
        m_strDataPath = CString(home) + kDataFolder;
        CreateDirectoryPath(m_strDataPath);

        if (IUIService* pUI = g_pUIService) {
            LOGFONTA lf = {};
            lf.lfHeight = -12;
            lf.lfWeight = FW_NORMAL;
            lf.lfCharSet = CallHost([=] { return pUI->GetFontCharset(); });
            lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
            lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
            lf.lfQuality = DEFAULT_QUALITY;
            lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
            const char* pszFace = CallHost([=] { return pUI->GetFontFace(0); });
            // Copies at most 31 characters and the terminator; without a face the name stays empty
            // and GDI chooses by the other fields.
            if (pszFace) lstrcpynA(lf.lfFaceName, pszFace, LF_FACESIZE);
            m_font.CreateFontIndirect(&lf);
        }
        m_bBound = true;
        return 1;
    } catch (...) {
        return 0;
    }
}

void CQELDataExportObject::OnEvent(int nCode) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    IDataService* pData = g_pDataService;
    // The startup event is subscribed to as well but needs no work here.
    if (nCode != sdk::kEventCommands || !pData) return;
    try {
        g_pMarketGroupDirectory = (IMarketGroupDirectory*)CallHost(
            [=] { return pData->GetDirectory(sdk::kDirGroupsKind, sdk::kDirGroupsId); });
        RegisterCommandItems();
    } catch (...) {
    }
}

void CQELDataExportObject::Destroy() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // No interface pointer to this object, the registered command provider included, may be used
    // after this.
    delete this;
}

void CQELDataExportObject::OnItemEvent(intptr_t) {}
