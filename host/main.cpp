// qelhost: loads the plug-in as a host would and runs one command against a market folder.
#include <windows.h>
#include <ole2.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fw/handle.h"
#include "host/command_item.h"
#include "host/market.h"
#include "host/message_boxes.h"
#include "host/session.h"
#include "host/shell_open.h"
#include "host/text.h"

namespace {
// Starts a plug-in DLL the way its host would, runs one command against a simulated market and
// turns the outcome into an exit code. main parses the options, builds the market and the CHost
// that points at it, loads the DLL, asks it for its object and sends it Initialize and two events
// before the command runs. The Run functions get all of this through one HostSession, whose
// FindCommand, IsEnabled and Execute work from the host's registry. Teardown keeps a fixed order,
// so that leaks are counted after the plug-in is destroyed.
typedef void*(__cdecl* GetPluginObjectFn)(int, int);

// Takes up to mb MiB of address space, reserved and committed, in blocks from 64 MiB down to 1 MiB;
// the blocks stay taken until the process ends. Answers the bytes taken.
unsigned long long ReserveAddressSpace(unsigned int mb) {
    // Widened before the shift: 4096 MiB is 2^32 bytes, which a 32-bit product would turn into 0.
    const unsigned long long want = (unsigned long long)mb << 20;
    unsigned long long taken = 0;
    SIZE_T block = 64u << 20;
    // A failed block halves the size for good, so the loop ends once even 1 MiB is refused. Asked
    // for 100 MiB with room to spare, it takes 64 and then the remaining 36.
    while (taken < want && block >= (1u << 20)) {
        const SIZE_T size = (SIZE_T)std::min<unsigned long long>(block, want - taken);
        if (VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) taken += size;
        else block /= 2;
    }
    return taken;
}

// Reads the flag from the host's own PE header in memory. It is fixed in the image, so
// --no-large-address can only check it, not set it.
bool LargeAddressAware() {
    const BYTE* image = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    return (nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0;
}

// A fault nobody handles ends the host at once, its code and place on stderr: a test then fails in
// seconds naming it, and no debugger is left waiting. Plain Win32 calls only: the heap or the C
// runtime may be what broke.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pInfo) {
    const EXCEPTION_RECORD& r = *pInfo->ExceptionRecord;
    char module[MAX_PATH] = "?";
    HMODULE hModule = nullptr;
    // FROM_ADDRESS makes the second argument any address inside the module instead of a name;
    // UNCHANGED_REFCOUNT leaves no reference to give back. When no module holds the address, the
    // name stays "?" and the offset printed is the address itself.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)r.ExceptionAddress, &hModule)) {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(hModule, path, MAX_PATH);
        const char* name = std::strrchr(path, '\\');
        lstrcpynA(module, name ? name + 1 : path, MAX_PATH);
    }
    char text[512];
    int n = wsprintfA(text, "qelhost: crash: exception 0x%08lX at 0x%08lX (%s+0x%lX)", r.ExceptionCode,
                      (unsigned long)(ULONG_PTR)r.ExceptionAddress, module,
                      (unsigned long)((ULONG_PTR)r.ExceptionAddress - (ULONG_PTR)hModule));
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2)
        n += wsprintfA(text + n, ", %s 0x%08lX", r.ExceptionInformation[0] == 1 ? "writing" : "reading",
                       (unsigned long)r.ExceptionInformation[1]);
    // The newline replaces the terminating null, which WriteFile does not need because it gets the
    // length.
    text[n++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)n, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kExitCrash);
    return EXCEPTION_EXECUTE_HANDLER;
}

std::string ExeFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path);
    return s.substr(0, s.find_last_of('\\') + 1);
}
}  // namespace

// The first entry with this id wins. The result points into the registry, so it must not be kept
// across a change to it.
const RegisteredCommand* HostSession::FindCommand(int nId) const {
    for (const RegisteredCommand& c : host.registry.items)
        if (c.info.nCommandId == nId) return &c;
    return nullptr;
}

// The provider decides: it gets a fresh item and sets its enabled state. An unknown id counts as
// disabled.
bool HostSession::IsEnabled(int nId) {
    const RegisteredCommand* c = FindCommand(nId);
    if (!c) return false;
    CHostCommandItem item(nId);
    c->provider->UpdateCommandUI(&item);
    return item.enabled;
}

// Asks for the state first, as a menu does before it lets an item be clicked. True says that the
// command was handed to its provider, not that it succeeded.
bool HostSession::Execute(int nId) {
    const RegisteredCommand* c = FindCommand(nId);
    if (!c) return false;
    CHostCommandItem item(nId);
    c->provider->UpdateCommandUI(&item);
    if (!item.enabled) return false;
    c->provider->ExecuteCommand(&item);
    return true;
}

int main(int argc, char** argv) {
    // Set before anything else, so a crash while options or the market load is reported too.
    SetUnhandledExceptionFilter(ReportCrash);
    // Lines end in LF alone, as the Linux side that reads them expects.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, options, error)) {
        ReportLine("qelhost: " + GbkToUtf8(error));
        return kExitUsage;
    }
    if (options.help) {
        ResultLine(GbkToUtf8(HostHelpText()));
        return kExitOk;
    }
    if (options.listFaults) {
        ResultLine(FaultTableText());
        return kExitOk;
    }
    if (options.noLargeAddress && LargeAddressAware()) {
        ReportLine("qelhost: --no-large-address needs the host's 2 GB copy (run it through scripts/qelhost)");
        return kExitUsage;
    }
    const std::string exeFolder = ExeFolder();
    // Defaults hang off the executable's folder, not the current directory, so the host can be
    // started from anywhere.
    if (options.market.empty()) options.market = exeFolder + "..\\market";
    if (options.home.empty()) options.home = exeFolder + "..\\home\\";
    char full[MAX_PATH] = {};
    if (GetFullPathNameA(options.home.c_str(), MAX_PATH, full, nullptr)) options.home = full;
    if (!EndsWithBackslash(options.home)) options.home += '\\';
    CreateDirectoryA(options.home.c_str(), nullptr);

    std::unique_ptr<market::Market> market = LoadHostMarket(options, error);
    if (!market) {
        ReportLine("qelhost: " + GbkToUtf8(error));
        return kExitUsage;
    }
    if (options.preload) market->Preload(market::EntryTexts(options.args));

    OleInitialize(nullptr);  // the shell's folder browser needs it on this thread
    AssociateExportTypes(exeFolder);
    ChildProcessJob children;  // the programs the shell starts for us
    CHost host(options);
    // A plain pointer: market is declared before host and so outlives it.
    host.data.market = market.get();
    host.mainWindow = CreateHostMainWindow();
    // A program drives the other commands and the host answers their boxes; in show a person does.
    std::unique_ptr<MessageBoxWatch> watch;
    if (CommandAnswersMessageBoxes(options.command)) watch = std::make_unique<MessageBoxWatch>();

    HMODULE hPlugin = LoadLibraryA((exeFolder + "QELDataExport.dll").c_str());
    if (!hPlugin) {
        ReportLine("qelhost: cannot load QELDataExport.dll (error " + std::to_string(GetLastError()) + ")");
        return kExitUsage;
    }
    auto getObject = (GetPluginObjectFn)(void*)GetProcAddress(hPlugin, "DllGetPluginObject2017");
    IPlugin* plugin = getObject ? (IPlugin*)getObject(1, 1) : nullptr;
    if (!plugin) {
        ReportLine("qelhost: the plug-in gave no object");
        FreeLibrary(hPlugin);
        return kExitUsage;
    }
    HostSession session{options, host, *market};
    session.plugin = plugin;
    session.initializeResult = plugin->Initialize(&host);
    plugin->OnEvent(sdk::kEventStartup);
    plugin->OnEvent(sdk::kEventCommands);

    // Taken after Initialize, so only what follows runs short of address space. A shortfall is
    // reported and the command still runs.
    if (options.reserveMb) {
        host.reservedBytes = ReserveAddressSpace(options.reserveMb);
        if (host.reservedBytes < ((unsigned long long)options.reserveMb << 20))
            ReportLine("qelhost: reserved " + std::to_string(host.reservedBytes >> 20) + " of " +
                       std::to_string(options.reserveMb) + " MiB");
    }
    CHandle held;  // another program's open file, through the command
    if (!options.holdFile.empty()) {
        // Share mode 0 makes every other open of the file fail while held has it. OPEN_ALWAYS
        // creates the file when it is missing.
        held.Attach(CreateFileA(options.holdFile.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
        if (!held.IsValid()) ReportLine("qelhost: cannot hold " + GbkToUtf8(options.holdFile));
    }
    // Stays kExitUsage when no branch below matches, which is how an unknown command ends.
    int rc = kExitUsage;
    if (options.command == "info") rc = RunInfoCommand(session);
    else if (options.command == "export") rc = RunExportCommand(session);
    else if (options.command == "basedata") rc = RunBaseDataCommand(session);
    else if (options.command == "show") rc = RunShowCommand(session);
    else ReportLine("qelhost: unknown command " + options.command);

    held.Close();
    // Destroy runs code of the DLL, so it has to come before FreeLibrary.
    plugin->Destroy();
    if (host.mainWindow) DestroyWindow(host.mainWindow);
    FreeLibrary(hPlugin);
    // A message box changes only a good result, while a leak replaces all but kExitUsage: a run
    // with both ends as kExitLeak. The report stands left of && so that it prints in every case.
    if (MessageBoxWatch::Count() > 0 && rc == kExitOk) rc = kExitMessageBox;
    if (ReportMarketLeaks(*market) && rc != kExitUsage) rc = kExitLeak;
    OleUninitialize();
    children.WaitForChildren(5000);
    return rc;
}
