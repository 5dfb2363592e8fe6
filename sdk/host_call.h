// Calls into the host that may throw across the interface. A host built by another compiler throws its
// C++ exceptions as structured exceptions, which no catch of ours sees: on Win32 a frame of our own
// catches those, unwinds the host's frames and answers false. Natively a host's exception is ours and a
// catch right at the call takes it. Either way it never travels through our frames.
#pragma once
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#endif

// A thrown C++ object of that compiler, as the system dispatches it ("msc").
const unsigned long kForeignCppException = 0xE06D7363ul;

// CallHostGuarded(fn, pContext) runs fn(pContext); false when a foreign C++ exception came out of it.
// Frames between it and the host must own nothing that needs a destructor: they are skipped.
#ifdef _WIN32
// What unwinds the host's frames: RtlUnwind, or in a test one that clobbers registers as Windows' does.
using UnwindFn = void(WINAPI*)(void* pTargetFrame, void* pTargetIp, EXCEPTION_RECORD* pRecord, void* pReturnValue);

namespace host_call_detail {
struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD record;  // first: the system hands its address back as the frame
    void* jump[5];                         // __builtin_setjmp's buffer
    UnwindFn unwind;
};

// Calls unwind(pTargetFrame, pTargetIp, pRecord, pReturnValue) and keeps EBX, ESI, EDI and EBP across it:
// Windows' RtlUnwind does not keep EBX, ESI and EDI (its callers save them), Wine's does. The arguments
// are at 20(%esp) and up once the four registers are pushed; each push brings the next one to 36(%esp),
// and the unwind pops its four itself.
inline __attribute__((naked, noinline)) void UnwindKeepingRegisters(
    UnwindFn /*unwind*/, void* /*pTargetFrame*/, void* /*pTargetIp*/, EXCEPTION_RECORD* /*pRecord*/,
    void* /*pReturnValue*/) {
    __asm__(
        "pushl %ebp\n\t"
        "pushl %ebx\n\t"
        "pushl %esi\n\t"
        "pushl %edi\n\t"
        "pushl 36(%esp)\n\t"  // pReturnValue
        "pushl 36(%esp)\n\t"  // pRecord
        "pushl 36(%esp)\n\t"  // pTargetIp
        "pushl 36(%esp)\n\t"  // pTargetFrame
        "call *36(%esp)\n\t"  // unwind
        "popl %edi\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "popl %ebp\n\t"
        "ret");
}

inline EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* pRecord, void* pFrame, CONTEXT*, void*) {
    if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    if (pRecord->ExceptionCode != kForeignCppException) return ExceptionContinueSearch;  // a fault stays a fault
    GuardFrame* pGuard = static_cast<GuardFrame*>(pFrame);
    // The host's frames above ours see their unwind; this frame's registers survive it.
    UnwindKeepingRegisters(pGuard->unwind, pFrame, nullptr, pRecord, nullptr);
    __builtin_longjmp(pGuard->jump, 1);
}

inline void* ReadFrameHead() {
    void* p;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(p) : : "memory");
    return p;
}
inline void WriteFrameHead(void* p) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(p) : "memory"); }
}  // namespace host_call_detail

inline bool __attribute__((noinline)) CallHostGuarded(void (*fn)(void*), void* pContext, UnwindFn unwind = RtlUnwind) {
    using namespace host_call_detail;
    volatile GuardFrame guard;
    GuardFrame* pGuard = const_cast<GuardFrame*>(&guard);
    pGuard->record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(reinterpret_cast<void*>(GuardHandler));
    pGuard->record.Next = static_cast<EXCEPTION_REGISTRATION_RECORD*>(ReadFrameHead());
    pGuard->unwind = unwind;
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

// What CallHost throws, as an exception of ours, once the host's own has been stopped at the boundary.
struct HostCallFailed {};

// Runs f() and answers whether it returned: false when the host threw (either kind) or f ran out of
// memory. While the host runs, f's frames own nothing that needs a destructor. For destructors and
// other paths that must go on.
template <class F>
bool TryCallHost(F&& f) {
    struct Call {
        std::remove_reference_t<F>* pF;
        bool bReturned;
    } call{&f, false};
    const bool bGuarded = CallHostGuarded(
        [](void* pContext) {
            Call& c = *static_cast<Call*>(pContext);
            try {
                (*c.pF)();
                c.bReturned = true;
            } catch (...) {  // the native host's exception, or ours: it ends here, in the guard
            }
        },
        &call);
    return bGuarded && call.bReturned;
}

// Runs f() and answers its result; HostCallFailed when it did not return.
template <class F>
auto CallHost(F&& f) -> decltype(f()) {
    using Result = decltype(f());
    if constexpr (std::is_void_v<Result>) {
        if (!TryCallHost(f)) throw HostCallFailed();
    } else {
        Result result{};
        auto keep = [&] { result = f(); };
        if (!TryCallHost(keep)) throw HostCallFailed();
        return result;
    }
}
