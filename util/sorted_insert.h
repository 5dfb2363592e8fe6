// Keeps a string list in ascending case-insensitive order, without duplicates.
#pragma once
#include "fw/stringlist.h"

// Inserts the text at its place; false (nothing inserted) when an entry compares equal to it.
bool InsertSortedNoCase(CStringList& list, const CString& strText);
