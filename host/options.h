// The simulated host's command line: one table of options that the parser and --help both read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/core/faults.h"

struct HostOptions {
    bool help = false;             // --help: print the usage and do nothing else
    bool listFaults = false;       // --faults: print the fault table and do nothing else
    std::string market;            // Windows path of the market folder
    std::string home;              // the host's folder, ends with a backslash
    bool hasMemory = false;
    unsigned int memory = 0;       // --memory: the fixed figure GetMemoryUsage reports
    std::vector<int> noService;    // --no-service IDs
    bool preload = false;
    bool time = false;
    unsigned int reserveMb = 0;    // --reserve-mb: address space taken before the command
    bool noLargeAddress = false;   // --no-large-address: the wrapper runs the 2 GB copy of the host
    market::FaultKind fault = market::FaultKind::kNone;  // --fault NAME[:N]
    market::HostOp faultOp = market::HostOp::kNone;
    uint64_t faultNth = 0;         // 0: every call
    std::string holdFile;          // --hold-file: a file another program has open for writing
    std::string command;           // info, export, basedata, show
    // export options, applied in a fixed order whatever their order on the line
    std::string group, period, from, to, boards, args, folder, type, browse;
    bool hasGroup = false, hasPeriod = false, hasFrom = false, hasTo = false, hasBoards = false,
         hasArgs = false, hasFolder = false, hasType = false, hasBrowse = false;
    std::vector<std::string> pickBoards, pickIndicators;
    int cancelAtCheck = -1, closeAtCheck = -1, command1AtCheck = -1;  // -1: not asked for
};

// False with a message on a usage error.
bool ParseHostOptions(int argc, char** argv, HostOptions& options, std::string& error);

// What --help prints (GBK): every command and every option of the table with its values.
std::string HostHelpText();

// What --faults prints: a line per fault, NAME<TAB>RUNS<TAB>WHAT, RUNS the tokens of the runs that
// call its operation or "none".
std::string FaultTableText();
// The runs of FaultRun bits: tokens ("export-daily,basedata") or words for --help.
std::string FaultRunsText(unsigned runs, bool tokens);

// True for the commands a program drives (info, export, basedata): the host answers their message
// boxes itself. show is for a person, who answers them.
bool CommandAnswersMessageBoxes(const std::string& command);
