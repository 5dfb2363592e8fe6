// The export settings' pure rules: list readers, stored dates, the checks made at OK.
#pragma once
#include <cstdint>
#include <functional>

#include "export/export_format.h"
#include "fw/array.h"
#include "fw/cstring.h"

// Board list: entries cut at each comma; empty entries dropped, a rest without a comma dropped.
void ParseBoardList(const CString& strBoards, CStringArray& list);
// Indicator list: a candidate with "(" but no ")" reaches on to the next comma.
void ParseArgList(const CString& strArgs, CStringArray& list);

// Local time (year, month, day at 00:00:00) to seconds since 1970; -1 when rejected.
typedef int64_t (*LocalMidnightFn)(int nYear, int nMonth, int nDay);
// One stored "Y/M/D" value; 0 when it is skipped. nCurrentYear <= 0: the local year is unknown.
int64_t ParseStoredDate(const char* pszValue, int nCurrentYear, LocalMidnightFn toLocal);

// What OnOK checks, in its order; each answer is the message text, empty when all pass.
struct ExportInput {
    bool bHasGroup;
    CString strBoards, strArgs, strFileType, strFilePath;
    int nFirstDay = 0, nLastDay = 0;  // YYYYMMDD of the two pickers
};
struct ExportLookups {
    std::function<bool(const CString&)> boardExists;
    std::function<bool(const CString&)> indicatorExists;
    std::function<bool(const CString&)> folderExists;
};
CString CheckExportInput(const ExportInput& in, const ExportLookups& look);
// The board picker's answer: the message when its path cannot stand in the comma-terminated list,
// empty when it can be appended.
CString CheckPickedBoard(const CString& strName);

namespace settings {
const char kFileName[] = "OutPutCfg.ini";
const char kSection[] = "DEFAULTBOARD";
const char kBeginDate[] = "BeginDate", kEndDate[] = "EndDate", kBoards[] = "DefaultBoards",
           kArgs[] = "DefaultArgs", kFilePath[] = "DefaultFilePath";
// Read and saved as one, in this order.
const int kKeyCount = 5;
const char* const kKeys[kKeyCount] = {kBeginDate, kEndDate, kBoards, kArgs, kFilePath};
// Every host's saves and reads of a settings file take turns, whatever its folder: a save lasts
// milliseconds, and one name serialises a file that two spellings of its path reach.
const char kLockName[] = "Global\\QELDataExport.OutPutCfg";
const char kDateFormat[] = "%Y/%m/%d";
constexpr const char* kDefaultFileType = exportformat::kTypeTxt;
const int64_t kOneDay = 86400, kThirtyDays = 2592000;
}  // namespace settings
