// The export file's text: path, header line and data rows, byte for byte (GBK, CR LF).
// Rows are written into a caller's buffer that is reused for the whole run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "export/export_format.h"
#include "fw/array.h"
#include "fw/cstring.h"

// A local time as the calendar shows it.
struct ExportClock {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
};

// ".txt" or ".csv", exactly (case and all).
bool IsExportFileType(const char* pszType);
// "%s\%d-%d_OutPutFile(stamp).txt|.csv"; false and the path untouched for any other type.
bool FormExportPath(const char* pszFolder, int nFirstDay, int nLastDay, const ExportClock& now,
                    const char* pszType, CString& strPath);

// The path with "_N" before its extension, for a file whose name another run's file took in the same second.
CString WithNameCounter(const CString& strPath, int nCounter);

// An entry as the header shows it: ASCII commas become full-width ones.
CString HeaderFormOfEntry(const CString& strEntry);
// The header form turned back for the catalogue: every full-width comma becomes ASCII.
CString LookupFormOfEntry(const CString& strHeaderForm);

// The fixed header text, then "," and each entry (already in header form), then CR LF.
void AppendHeaderLine(std::string& out, const CStringArray& entries);

// "%d-%d-%d" of a day number YYYYMMDD into a buffer of at least 16 bytes; returns the length.
int FormDateText(char* pBuffer, int nDayNumber);

// ",name,market,code" of one security, formed once per security and run; the market is the
// first four bytes of the full code. A field holding a comma, a double quote, CR or LF is quoted.
void FormGoodsFields(std::string& out, const char* pszName, const char* pszFullCode, const char* pszCode);

// Room a row lead takes before its goods fields: a date text, a blank and a ten-digit time.
const size_t kRowLeadMax = 15 + 1 + 10;
// Room one value takes: ",", "-", the 39 integer digits of FLT_MAX widened, ".", six decimals.
const size_t kValueFieldMax = 1 + 1 + 39 + 1 + 6;

// A row lead copies its date text and goods fields in whole steps of this many bytes: the runtime's
// memcpy costs more than the rest of the lead for a few bytes. So the sources hold whole steps (the
// date text's buffer is one), and the row has room for one step more than it takes.
const size_t kCopyStep = 16;
// The bytes a text of `n` takes where it is kept for PutRowLead: whole steps.
inline size_t InCopySteps(size_t n) { return (n + kCopyStep - 1) / kCopyStep * kCopyStep; }

// The leading fields of one row: date text (plus " %06u" time when intraday) and the goods fields.
// Written at p, which has room for kRowLeadMax, the goods fields and kCopyStep; returns the end.
// pDate is FormDateText's buffer; pGoodsFields holds InCopySteps(nGoodsFields) bytes.
char* PutRowLead(char* p, const char* pDate, int nDateLength, bool bIntraday, uint32_t nTime,
                 const char* pGoodsFields, size_t nGoodsFields);
// "," and the value widened to double, formatted as "%f" prints it (correctly rounded, ties to even).
// Written at p, which has room for kValueFieldMax; returns the end.
char* PutValue(char* p, float fValue);
inline void AppendLineEnd(std::string& out) { out += exportformat::kLineEnd; }
inline char* PutLineEnd(char* p) {
    std::memcpy(p, exportformat::kLineEnd, sizeof exportformat::kLineEnd - 1);
    return p + sizeof exportformat::kLineEnd - 1;
}

