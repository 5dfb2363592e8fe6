// A call into the host that may throw across the interface. A host built by another compiler throws
// its C++ exceptions as structured exceptions, which no catch of ours sees: on Win32 a frame of our own
// catches those, unwinds the host's frames and answers false. Natively a host's exception is ours and
// travels on to the caller's catch.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

// CallHostGuarded(fn, pContext) runs fn(pContext); false when a foreign C++ exception came out of it.
// Frames between it and the host must own nothing that needs a destructor: they are skipped.
#ifdef _WIN32
namespace host_call_detail {
const DWORD kForeignCppException = 0xE06D7363;  // "msc": a thrown C++ object of that compiler

struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD record;  // first: the system hands its address back as the frame
    void* jump[5];                         // __builtin_setjmp's buffer
};

inline EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* pRecord, void* pFrame, CONTEXT*, void*) {
    if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    if (pRecord->ExceptionCode != kForeignCppException) return ExceptionContinueSearch;  // a fault stays a fault
    GuardFrame* pGuard = static_cast<GuardFrame*>(pFrame);
    RtlUnwind(pFrame, nullptr, pRecord, nullptr);  // the host's frames above ours see their unwind
    __builtin_longjmp(pGuard->jump, 1);
}

inline void* ReadFrameHead() {
    void* p;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(p) : : "memory");
    return p;
}
inline void WriteFrameHead(void* p) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(p) : "memory"); }
}  // namespace host_call_detail

inline bool __attribute__((noinline)) CallHostGuarded(void (*fn)(void*), void* pContext) {
    using namespace host_call_detail;
    volatile GuardFrame guard;
    GuardFrame* pGuard = const_cast<GuardFrame*>(&guard);
    pGuard->record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(reinterpret_cast<void*>(GuardHandler));
    pGuard->record.Next = static_cast<EXCEPTION_REGISTRATION_RECORD*>(ReadFrameHead());
    if (__builtin_setjmp(pGuard->jump)) {
        WriteFrameHead(pGuard->record.Next);
        return false;
    }
    WriteFrameHead(&pGuard->record);
    fn(pContext);
    WriteFrameHead(pGuard->record.Next);
    return true;
}
#else
inline bool CallHostGuarded(void (*fn)(void*), void* pContext) {
    fn(pContext);
    return true;
}
#endif
