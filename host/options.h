// The simulated host's command line.
#pragma once
#include <string>
#include <vector>

struct HostOptions {
    std::string market;            // Windows path of the market folder
    std::string home;              // the host's folder, ends with a backslash
    bool hasMemory = false;
    unsigned int memory = 0;       // --memory: the fixed figure GetMemoryUsage reports
    std::vector<int> noService;    // --no-service IDs
    bool preload = false;
    bool time = false;
    std::string command;           // info, export, basedata, show
    // export options, applied in a fixed order whatever their order on the line
    std::string group, period, from, to, boards, args, folder, type, browse;
    bool hasGroup = false, hasPeriod = false, hasFrom = false, hasTo = false, hasBoards = false,
         hasArgs = false, hasFolder = false, hasType = false, hasBrowse = false;
    std::vector<std::string> pickBoards, pickIndicators;
    int cancelAfterDays = -1, closeAfterDays = -1, command1AfterDays = -1;  // -1: not asked for
};

// False with a message on a usage error.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error);
