// CByteArray: a growable array of bytes; SetSize zero-fills what it adds.
#pragma once
#include "fw/array.h"

class CByteArray : public CArray<unsigned char, unsigned char> {};
