// The walk up from a path to the first folder junction, over two file-system queries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "fw/cstring.h"

const uint32_t kNoAttributes = 0xFFFFFFFFu;  // the path cannot be queried
const uint32_t kAttrDirectory = 0x10;
const uint32_t kAttrReparsePoint = 0x400;

struct JunctionQueries {
    std::function<uint32_t(const CString&)> attributes;
    // The junction's substitute name as text; false when the folder is no junction or cannot be read.
    std::function<bool(const CString&, std::string&)> readJunction;
};

// Writes the target of the first junction on the way up, followed by a backslash and the part of
// the path below the junction. The output is empty when there is none or when it does not fit.
void WalkToJunction(const CString& strPath, const JunctionQueries& queries, char* pszOut, size_t nSize);

// Writes the substitute name (without a leading "\??\"), a backslash and the tail into the buffer.
// When that does not fit (terminator included) the buffer is left empty and false returned.
bool JoinJunctionTarget(const char* pszSubstitute, const char* pszTail, char* pszOut, size_t nSize);
