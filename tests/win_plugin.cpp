// The plug-in's entry and object, its binding to the host and its data folder, under Wine on the
// real file system. Linked with the plug-in's code; the loaded DLL is checked too.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "fw/handle.h"
#include "plugin/module.h"
#include "plugin/plugin_object.h"
#include "sdk/module.h"
#include "util/folder.h"

// Counts live allocations of this test program, so "no object left behind" can be seen.
static std::atomic<long> g_liveAllocations{0};
// Replaces the global operator for the whole program, so library allocations are counted too. A
// request for 0 bytes becomes 1, so a null from malloc can only mean failure, and the count rises
// only after success.
void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    ++g_liveAllocations;
    return p;
}
// Null returns before the count is touched, since no allocation was counted for it.
void operator delete(void* p) noexcept {
    if (!p) return;
    --g_liveAllocations;
    std::free(p);
}
// Passes on to the unsized form, so a sized delete lowers the count once.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {
struct FakeGoods : IGoodsDirectory { IGoodsInfo* FindGoods(const char*) override { return nullptr; } };
struct FakeBoards : IBoardDirectory {
    IBoard* FindBoard(const char*) override { return nullptr; }
    void GetBoardName(IBoard*, char* p) override { *p = 0; }
};
struct FakeData : IDataService {
    // Only these two pairs are answered. The result travels as void*, so the caller must cast it
    // to the interface that belongs to the pair it asked for.
    void* GetDirectory(int kind, int id) override {
        if (kind == 7 && id == 150) return &goods;
        if (kind == 2 && id == 107) return &boards;
        return nullptr;
    }
    IBoard* SelectBoard(HWND) override { return nullptr; }
    FakeGoods goods;
    FakeBoards boards;
};
struct FakeUI : IUIService {
    const DialogTemplateRecord* GetDialogTemplate(HINSTANCE, int, int) override { return nullptr; }
    unsigned char GetFontCharset() override { return GB2312_CHARSET; }
    const char* GetFontFace(int) override { return "宋体"; }
};
struct FakeHost : IPluginHost {
    // lstrcpynA copies at most n - 1 characters and ends the text with a null, so a long home
    // folder is cut to fit.
    void GetHomeFolder(char* p, int n) override { lstrcpynA(p, home.c_str(), n); }
    int QueryService(int id, void** pp) override {
        *pp = nullptr;
        // Looked up before the known ids, so a test can withhold a service that this host
        // otherwise has. The caller's pointer is already null by then.
        for (int off : missing)
            if (off == id) return 0;
        // The cast to the interface comes before the pointer becomes void*, because the receiver
        // will cast it back to that interface. Ids 59 and 94 just get a non-null address.
        if (id == 100) *pp = static_cast<IDataService*>(&data);
        else if (id == 45) *pp = static_cast<IUIService*>(&ui);
        else if (id == 59 || id == 94) *pp = &data;
        else return 0;
        return 1;
    }
    void* GetComponent(int) override { return nullptr; }
    HWND GetMainWindow() override { return nullptr; }
    unsigned int GetMemoryUsage() override { return 0; }
    std::string home;
    std::vector<int> missing;
    FakeData data;
    FakeUI ui;
};

bool IsFolder(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a path that does not
    // exist has to be ruled out first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A fresh folder on drive C: of the prefix, removed with everything under it afterwards.
struct ScratchFolder {
    ScratchFolder() {
        // Ends in a backslash, so tests append names directly and the host's home has the form
        // they expect.
        path = "c:\\qeltest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + "\\";
        CreateDirectoryA(path.c_str(), nullptr);
    }
    ~ScratchFolder() {
        // RemoveDirectoryA would refuse a folder with contents, so the shell's recursive removal
        // is used. The path is quoted for the command line.
        std::string cmd = "cmd /c rmdir /s /q \"" + path + "\"";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
            // The wait is limited to 10 seconds, so a removal that hangs delays the tests but does
            // not stop them.
            WaitForSingleObject(pi.hProcess, 10000);
            CHandle thread(pi.hThread), process(pi.hProcess);
        }
    }
    std::string path;
};
}  // namespace

TEST(PluginEntry, RefusedArgumentsLeaveNoObject) {
    // The entry accepts 1 as first argument with an interface id of 0 or 1. {2, 1} breaks the
    // first rule alone, {1, 2} and {1, -1} step over either end of the second.
    const int refused[][2] = {{2, 1}, {1, 2}, {0, 0}, {1, -1}};
    for (const auto& args : refused) {
        long before = g_liveAllocations;
        EXPECT_EQ(DllGetPluginObject2017(args[0], args[1]), nullptr) << args[0] << "," << args[1];
        // Equal counts mean that whatever the refused call allocated was also released.
        EXPECT_EQ(g_liveAllocations, before) << args[0] << "," << args[1];
    }
}

TEST(PluginEntry, InterfaceIdsZeroAndOneGiveTheObjectsStart) {
    for (int id : {0, 1}) {
        void* p = DllGetPluginObject2017(1, id);
        ASSERT_NE(p, nullptr);
        // The void* is first read as IPlugin*, the type the entry returned, and then cast down to
        // the class. Going through the base lets the compiler make any adjustment needed.
        auto* object = static_cast<CQELDataExportObject*>(static_cast<IPlugin*>(p));
        EXPECT_EQ(static_cast<void*>(object), p) << "IPlugin sits at the object's start";
        EXPECT_EQ(object->GetInterface(1), p);
        ICommandItemProvider* provider = object;
        // The provider is another base of the same object, at another address. Calling
        // GetInterface through it must still give the address the entry returned, or a caller
        // would hold two identities for one object.
        EXPECT_NE(static_cast<void*>(provider), p);
        EXPECT_EQ(provider->GetInterface(1), p) << "the provider table answers the object's start";
        EXPECT_EQ(provider->GetInterface(2), nullptr);
        static_cast<IPlugin*>(p)->Destroy();
    }
}

TEST(PluginEntry, TheLoadedDllExportsTheEntryAndConstantTables) {
    HMODULE h = LoadLibraryA("QELDataExport.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    typedef void*(__cdecl * Entry)(int, int);
    auto entry = (Entry)(void*)GetProcAddress(h, "DllGetPluginObject2017");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(2, 1), nullptr);
    EXPECT_EQ(entry(1, 2), nullptr);
    auto* plugin = (IPlugin*)entry(1, 0);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->GetInterface(1), (void*)plugin);
    // The tables are read before Initialize, so they must not depend on a bound host. The module
    // list ends with a null pointer and the event codes with 0.
    const char* const* modules = plugin->GetRequiredModules();
    ASSERT_NE(modules, nullptr);
    EXPECT_STREQ(modules[0], "Quarvel.dll");
    EXPECT_STREQ(modules[1], "QuarvelUI.dll");
    EXPECT_EQ(modules[2], nullptr);
    const int* codes = plugin->GetEventCodes();
    EXPECT_EQ(codes[0], 26000);
    EXPECT_EQ(codes[1], 80000);
    EXPECT_EQ(codes[2], 0);
    // Destroy runs code inside the DLL, so it has to come before FreeLibrary. The tables read
    // above belong to the DLL too.
    plugin->Destroy();
    FreeLibrary(h);
}

TEST(PluginBinding, MissingRequiredServiceFailsBeforeTheDataFolder) {
    // Each round withholds one of the four services FakeHost offers, so each is shown to be
    // required on its own.
    for (int missing : {100, 45, 59, 94}) {
        ScratchFolder scratch;
        FakeHost host;
        host.home = scratch.path;
        host.missing = {missing};
        auto* plugin = static_cast<IPlugin*>(DllGetPluginObject2017(1, 1));
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->Initialize(&host), 0) << "without service " << missing;
        // The folder must still be absent, so Initialize has to get all its services before it
        // writes to disk.
        EXPECT_FALSE(IsFolder(scratch.path + "Quarvel")) << "without service " << missing;
        EXPECT_TRUE(static_cast<CQELDataExportObject*>(plugin)->m_strDataPath.IsEmpty());
        plugin->Destroy();
        // Destroy must leave the global null after a failed Initialize as well.
        EXPECT_EQ(g_pPluginObject, nullptr);
    }
}

TEST(PluginBinding, DataFolderIsCreatedLevelByLevelUnderTheHostsFolder) {
    ScratchFolder scratch;
    FakeHost host;
    // With this home, three levels have to be made under the scratch folder: host, Quarvel and
    // DataOutPut.
    host.home = scratch.path + "host\\";  // the host's folder itself does not exist yet
    auto* plugin = static_cast<IPlugin*>(DllGetPluginObject2017(1, 1));
    ASSERT_EQ(plugin->Initialize(&host), 1);
    auto* object = static_cast<CQELDataExportObject*>(plugin);
    EXPECT_STREQ(object->m_strDataPath, (host.home + "Quarvel\\DataOutPut\\").c_str());
    EXPECT_TRUE(IsFolder(host.home + "Quarvel\\DataOutPut"));
    EXPECT_NE(object->m_font.GetSafeHandle(), nullptr);
    EXPECT_EQ(g_pPluginObject, object);
    plugin->OnEvent(26000);  // ignored
    plugin->Destroy();
    EXPECT_EQ(g_pPluginObject, nullptr);
}

TEST(PluginBinding, OperationsBeforeInitializeReturnQuietly) {
    // Tests share one process, and an earlier one may have bound these to a host that is gone by
    // now. Clearing them gives the unbound state this test is about.
    g_pPluginHost = nullptr;
    g_pDataService = nullptr;
    auto* plugin = static_cast<IPlugin*>(DllGetPluginObject2017(1, 1));
    plugin->OnEvent(80000);
    // The two interfaces are separate bases, so the way from one to the other leads through the
    // class that has both.
    auto* provider = static_cast<ICommandItemProvider*>(static_cast<CQELDataExportObject*>(plugin));
    provider->UpdateCommandUI(nullptr);
    provider->ExecuteCommand(nullptr);
    plugin->Destroy();
}

TEST(FolderHelpers, CreateDirectoryPath) {
    ScratchFolder scratch;
    const std::string base = scratch.path;
    // with and without the trailing backslash: same result, every level made
    EXPECT_TRUE(CreateDirectoryPath((base + "a\\b\\c").c_str()));
    EXPECT_TRUE(IsFolder(base + "a\\b\\c"));
    EXPECT_TRUE(CreateDirectoryPath((base + "a\\b\\c\\").c_str()));
    // Here "a" exists already and only x and y are new, so a level that is found must not count as
    // a failure.
    EXPECT_TRUE(CreateDirectoryPath((base + "a\\x\\y\\").c_str()));
    EXPECT_TRUE(IsFolder(base + "a\\x\\y"));
    EXPECT_FALSE(CreateDirectoryPath(""));
    EXPECT_FALSE(FolderExists(""));
    EXPECT_TRUE(FolderExists(base.c_str()));
    EXPECT_TRUE(FolderExists(base.substr(0, base.size() - 1).c_str()));

    // a file in the way: false, and nothing below it is made
    CHandle f(CreateFileA((base + "blocked").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // Closing leaves the empty file on disk. It is the name that is in the way, not an open
    // handle.
    f.Close();
    EXPECT_FALSE(CreateDirectoryPath((base + "blocked\\b\\").c_str()));
    EXPECT_FALSE(IsFolder(base + "blocked"));
    EXPECT_EQ(GetFileAttributesA((base + "blocked\\b").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(FolderExists((base + "blocked").c_str()));
}
