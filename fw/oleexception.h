// COleException: the framework's exception carrying an HRESULT; thrown by value, caught by reference.
#pragma once
#include <exception>

class COleException : public std::exception {
public:
    explicit COleException(long sc) : m_sc(sc) {}
    const char* what() const noexcept override { return "OLE exception"; }
    long m_sc;  // the HRESULT
};

[[noreturn]] inline void AfxThrowOleException(long sc) { throw COleException(sc); }
