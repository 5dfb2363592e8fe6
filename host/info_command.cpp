// qelhost info: what the plug-in asks of its host and what its binding produced.
#include <string>

#include "host/session.h"
#include "host/text.h"

// Prints what the plug-in declares and what its binding left in the host. Both plug-in lists run
// to a terminator, a null pointer or a zero code, and a null list prints as empty; codes 3 and 7
// give "event codes: 3 7". A missing data folder is only noted: the answer is kExitOk either way.
int RunInfoCommand(HostSession& s) {
    std::string modules;
    for (const char* const* p = s.plugin->GetRequiredModules(); p && *p; ++p)
        modules += (modules.empty() ? "" : " ") + GbkToUtf8(*p);
    ResultLine("required modules: " + modules);
    std::string codes;
    for (const int* p = s.plugin->GetEventCodes(); p && *p; ++p)
        codes += (codes.empty() ? "" : " ") + std::to_string(*p);
    ResultLine("event codes: " + codes);
    ResultLine("initialize: " + std::to_string(s.initializeResult));
    const std::string folder = s.options.home + "Quarvel\\DataOutPut\\";
    DWORD attr = GetFileAttributesA(folder.c_str());
    bool exists = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
    ResultLine("data folder: " + GbkToUtf8(folder) + (exists ? "" : " (missing)"));
    for (const RegisteredCommand& c : s.host.registry.items)
        ResultLine("command " + std::to_string(c.info.nCommandId) + ": " + GbkToUtf8(c.info.szName) + " | " +
                   GbkToUtf8(c.info.szCaption));
    return kExitOk;
}
