// The product's version, set here only: the DLL's and ybdbase.exe's version resources, the Python
// package's wheel and the release archive's name all take it from this file.
#pragma once
#define QEL_VERSION 1,0,0,1
#define QEL_VERSION_TEXT "1.0.0.1"
