/*
 * Answers the plug-in's calls on its host: command registration, market directories, dialog
 * templates, services by number and the memory figure. CHost hands out pointers to its own
 * members, so they hold only as long as it lives. Without a market the directories and the board
 * choice come back null; the options can withhold a service or fix the memory figure.
 */
#include "host/host_services.h"

#include <algorithm>
#include <cstring>

int CCommandRegistry::AddCommandItem(CommandItemInfo info, ICommandItemProvider* pProvider) {
    items.push_back({info, pProvider});
    return 1;
}

void* CDataService::GetDirectory(int nKind, int nId) {
    if (!market) return nullptr;
    if (nKind == sdk::kDirGoodsKind && nId == sdk::kDirGoodsId) return market->Goods();
    if (nKind == sdk::kDirBoardsKind && nId == sdk::kDirBoardsId) return market->Boards();
    if (nKind == sdk::kDirGroupsKind && nId == sdk::kDirGroupsId) return market->Groups();
    return nullptr;
}

IBoard* CDataService::SelectBoard(HWND hOwner) {
    return market ? market->SelectBoard(hOwner) : nullptr;
}

// A dialog template and its initialisation data (type 240) from the plug-in's own resources.
const DialogTemplateRecord* CUIService::GetDialogTemplate(HINSTANCE hModule, int nId, int) {
    HRSRC hDlg = FindResourceA(hModule, MAKEINTRESOURCEA(nId), (LPCSTR)RT_DIALOG);
    if (!hDlg) return nullptr;
    HGLOBAL hDlgData = LoadResource(hModule, hDlg);
    if (!hDlgData) return nullptr;
    const void* pInit = nullptr;
    // The initialisation data is optional and shares the dialog's number; without it pInitData is
    // null.
    if (HRSRC hInit = FindResourceA(hModule, MAKEINTRESOURCEA(nId), MAKEINTRESOURCEA(240)))
        if (HGLOBAL hInitData = LoadResource(hModule, hInit)) pInit = LockResource(hInitData);
    // One record serves every call, so an answer holds only until the next one. The locked
    // resources stay valid while the module is loaded and need no freeing.
    m_record.pTemplate = LockResource(hDlgData);
    m_record.pInitData = pInit;
    m_record.hInstance = hModule;
    return &m_record;
}

CHost::CHost(const HostOptions& o) : options(o) {}

void CHost::GetHomeFolder(char* pBuffer, int nSize) {
    if (!pBuffer || nSize <= 0) return;
    lstrcpynA(pBuffer, options.home.c_str(), nSize);
}

int CHost::QueryService(int nId, void** ppService) {
    if (!ppService) return 0;
    *ppService = nullptr;
    // A withheld service looks just like an unknown number: 0 and a null pointer.
    if (std::find(options.noService.begin(), options.noService.end(), nId) != options.noService.end()) return 0;
    switch (nId) {
    // The cast fixes which base's address goes through the void pointer, since the caller can only
    // cast it back to that interface.
    case sdk::kServiceData: *ppService = static_cast<IDataService*>(&data); return 1;
    case sdk::kServiceUI: *ppService = static_cast<IUIService*>(&ui); return 1;
    case sdk::kServiceRequiredA: *ppService = &serviceA; return 1;
    case sdk::kServiceRequiredB: *ppService = &serviceB; return 1;
    default: return 0;
    }
}

void* CHost::GetComponent(int nId) {
    return nId == sdk::kComponentCommandRegistry ? static_cast<ICommandRegistry*>(&registry) : nullptr;
}

// The order counts: a planned throw skips the trigger, but the trigger runs before a fault or a
// fixed figure is answered. It may block the caller here, as the export's hold does.
unsigned int CHost::GetMemoryUsage() {
    if (data.market) data.market->Faults().ThrowIfPlanned(market::HostOp::kGetMemoryUsage);
    if (onMemoryQuery) onMemoryQuery();
    if (data.market && data.market->Faults().Hit(market::FaultKind::kMemoryFull)) return 0xFFFFFFFFu;
    if (options.hasMemory) return options.memory;
    // Wine's working set hardly shrinks after a free, so the figure is the series still out, and
    // the address space taken on purpose.
    const unsigned long long bytes = reservedBytes + (data.market ? data.market->SeriesBytesOutstanding() : 0);
    // Capped rather than cut to 32 bits: 5 GB (0x140000000) would otherwise read as 1 GB
    // (0x40000000).
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : (unsigned int)bytes;
}

static LRESULT CALLBACK MainWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) { DestroyWindow(hWnd); return 0; }
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

HWND CreateHostMainWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "QelHostMain";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "QelHostMain", "qelhost", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 800, 600,
                           nullptr, nullptr, wc.hInstance, nullptr);
}
