// The host's side of the binding: IPluginHost and its services.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "host/core/market_objects.h"
#include "host/options.h"
#include "sdk/sdk.h"

struct RegisteredCommand {
    CommandItemInfo info;
    ICommandItemProvider* provider;
};

class CCommandRegistry : public ICommandRegistry {
public:
    int AddCommandItem(CommandItemInfo info, ICommandItemProvider* pProvider) override;
    std::vector<RegisteredCommand> items;
};

class CDataService : public IDataService {
public:
    void* GetDirectory(int nKind, int nId) override;
    IBoard* SelectBoard(HWND hOwner) override;
    market::Market* market = nullptr;  // behind the data interfaces (host/market.h builds one from a folder)
};

class CUIService : public IUIService {
public:
    const DialogTemplateRecord* GetDialogTemplate(HINSTANCE hModule, int nId, int nZero) override;
    unsigned char GetFontCharset() override { return GB2312_CHARSET; }
    const char* GetFontFace(int) override { return "宋体"; }
private:
    DialogTemplateRecord m_record{};
};

class CHost : public IPluginHost {
public:
    explicit CHost(const HostOptions& options);
    void GetHomeFolder(char* pBuffer, int nSize) override;
    int QueryService(int nId, void** ppService) override;
    void* GetComponent(int nId) override;
    HWND GetMainWindow() override { return mainWindow; }
    unsigned int GetMemoryUsage() override;

    const HostOptions& options;
    CDataService data;
    CUIService ui;
    CCommandRegistry registry;
    int serviceA = 59, serviceB = 94;  // required services: opaque objects
    HWND mainWindow = nullptr;
    unsigned long long reservedBytes = 0;  // --reserve-mb: part of the host's memory, as a real host's figure
    // Called on the caller's thread before each memory figure: the export's run-time triggers.
    std::function<void()> onMemoryQuery;
};

// A top-level window of the host, owner of the plug-in's dialog.
HWND CreateHostMainWindow();
