// The row texts appended to a string, for tests that compare whole lines.
#pragma once
#include <cstring>
#include <string>

#include "export/row_text.h"

inline void AppendRowLead(std::string& out, const char* pDate, int nDateLength, bool bIntraday, uint32_t nTime,
                          const std::string& goodsFields) {
    char date[16] = {};  // FormDateText's buffer, as the run passes it
    std::memcpy(date, pDate, (size_t)nDateLength);
    char lead[kRowLeadMax + kCopyStep];
    const char* end = PutRowLead(lead, date, nDateLength, bIntraday, nTime, "", 0);
    out.append(lead, (size_t)(end - lead));
    out += goodsFields;
}

inline void AppendValue(std::string& out, float fValue) {
    char field[kValueFieldMax];
    out.append(field, (size_t)(PutValue(field, fValue) - field));
}
