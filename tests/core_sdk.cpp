// The interface tables must put every operation at the host's slot, or a host built by
// another compiler calls the wrong function.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "sdk/host_call.h"
#include "sdk/sdk.h"

namespace {
// Itanium C++ ABI: a pointer to a virtual member holds 1 + its byte offset in the table.
template <class T>
int SlotOf(T member) {
    // For a virtual member, ptr holds the table offset plus one and adj the adjustment to the
    // object pointer, which the slot does not depend on.
    struct Rep { ptrdiff_t ptr; ptrdiff_t adj; } rep;
    // Stops the build where member pointers have another size, since the copy below would then
    // read the wrong bytes.
    static_assert(sizeof(member) == sizeof(rep), "member pointer layout");
    std::memcpy(&rep, &member, sizeof rep);
    // With 8-byte pointers the fourth operation has ptr 25, and (25 - 1) / 8 gives slot 3. With
    // 4-byte pointers ptr is 13 and the slot is again 3.
    return (int)((rep.ptr - 1) / (ptrdiff_t)sizeof(void*));
}

// The name is there for the failure message, as two bare numbers would not tell which operation
// moved.
struct SlotCase { const char* name; int actual; int expected; };
}  // namespace

// Slots count from zero over the whole table. Adding or dropping a virtual function ahead of a
// listed one shifts its number, so a high entry such as GetMemoryUsage at 147 also guards the
// count of everything before it. Two unlisted neighbours that change places would go unnoticed, so
// an operation that comes into use deserves a row here.
TEST(InterfaceTables, OperationsSitAtTheHostsSlots) {
    const SlotCase cases[] = {
        {"IGeneric::GetInterface", SlotOf(&IGeneric::GetInterface), 0},
        {"IPlugin::GetRequiredModules", SlotOf(&IPlugin::GetRequiredModules), 1},
        {"IPlugin::GetEventCodes", SlotOf(&IPlugin::GetEventCodes), 2},
        {"IPlugin::Initialize", SlotOf(&IPlugin::Initialize), 3},
        {"IPlugin::OnEvent", SlotOf(&IPlugin::OnEvent), 4},
        {"IPlugin::Destroy", SlotOf(&IPlugin::Destroy), 5},
        {"ICommandItemProvider::OnItemEvent", SlotOf(&ICommandItemProvider::OnItemEvent), 1},
        {"ICommandItemProvider::UpdateCommandUI", SlotOf(&ICommandItemProvider::UpdateCommandUI), 2},
        {"ICommandItemProvider::ExecuteCommand", SlotOf(&ICommandItemProvider::ExecuteCommand), 3},
        {"IPluginHost::GetHomeFolder", SlotOf(&IPluginHost::GetHomeFolder), 7},
        {"IPluginHost::QueryService", SlotOf(&IPluginHost::QueryService), 9},
        {"IPluginHost::GetComponent", SlotOf(&IPluginHost::GetComponent), 16},
        {"IPluginHost::GetMainWindow", SlotOf(&IPluginHost::GetMainWindow), 33},
        {"IPluginHost::GetMemoryUsage", SlotOf(&IPluginHost::GetMemoryUsage), 147},
        {"IDataService::GetDirectory", SlotOf(&IDataService::GetDirectory), 1},
        {"IDataService::SelectBoard", SlotOf(&IDataService::SelectBoard), 12},
        {"IUIService::GetDialogTemplate", SlotOf(&IUIService::GetDialogTemplate), 10},
        {"IUIService::GetFontCharset", SlotOf(&IUIService::GetFontCharset), 18},
        {"IUIService::GetFontFace", SlotOf(&IUIService::GetFontFace), 19},
        {"ICommandRegistry::AddCommandItem", SlotOf(&ICommandRegistry::AddCommandItem), 5},
        {"ICommandItem::Enable", SlotOf(&ICommandItem::Enable), 13},
        {"ICommandItem::GetId", SlotOf(&ICommandItem::GetId), 26},
        {"IGoodsDirectory::FindGoods", SlotOf(&IGoodsDirectory::FindGoods), 4},
        {"IBoardDirectory::FindBoard", SlotOf(&IBoardDirectory::FindBoard), 1},
        {"IBoardDirectory::GetBoardName", SlotOf(&IBoardDirectory::GetBoardName), 2},
        {"IBoard::GetGoodsList", SlotOf(&IBoard::GetGoodsList), 1},
        {"IBoard::FreeGoodsList", SlotOf(&IBoard::FreeGoodsList), 2},
        {"IMarketGroupDirectory::GetList", SlotOf(&IMarketGroupDirectory::GetList), 1},
        {"IHostList::GetHeadPosition", SlotOf(&IHostList::GetHeadPosition), 3},
        {"IHostList::GetNext", SlotOf(&IHostList::GetNext), 4},
        {"IMarketGroup::GetName", SlotOf(&IMarketGroup::GetName), 1},
        {"IMarketGroup::GetDirectory", SlotOf(&IMarketGroup::GetDirectory), 4},
        {"IMarketGroup::GetIndicatorCatalog", SlotOf(&IMarketGroup::GetIndicatorCatalog), 5},
        {"IMarketGroup::SelectIndicator", SlotOf(&IMarketGroup::SelectIndicator), 33},
        {"IPeriodDirectory::GetList", SlotOf(&IPeriodDirectory::GetList), 4},
        {"IKlinePeriod::GetPeriodType", SlotOf(&IKlinePeriod::GetPeriodType), 1},
        {"IKlinePeriod::GetPeriodFlags", SlotOf(&IKlinePeriod::GetPeriodFlags), 3},
        {"IIndicatorCatalog::FindIndicator", SlotOf(&IIndicatorCatalog::FindIndicator), 6},
        {"IGoodsInfo::GetMarketTag", SlotOf(&IGoodsInfo::GetMarketTag), 1},
        {"IGoodsInfo::GetCode", SlotOf(&IGoodsInfo::GetCode), 2},
        {"IGoodsInfo::GetName", SlotOf(&IGoodsInfo::GetName), 3},
        {"IGoodsInfo::GetFullCode", SlotOf(&IGoodsInfo::GetFullCode), 4},
        {"IGoodsInfo::GetDayKlineChain", SlotOf(&IGoodsInfo::GetDayKlineChain), 9},
        {"IGoodsInfo::IsIndex", SlotOf(&IGoodsInfo::IsIndex), 17},
        {"IGoodsInfo::GetKlineChain", SlotOf(&IGoodsInfo::GetKlineChain), 38},
        {"IKlineChain::GetCount", SlotOf(&IKlineChain::GetCount), 2},
        {"IKlineChain::GetDate", SlotOf(&IKlineChain::GetDate), 3},
        {"IKlineChain::GetTime", SlotOf(&IKlineChain::GetTime), 4},
        {"IKlineChain::GetValue", SlotOf(&IKlineChain::GetValue), 12},
        {"IKlineChain::Release", SlotOf(&IKlineChain::Release), 14},
        {"IKlineChain::FindDate", SlotOf(&IKlineChain::FindDate), 16},
    };
    // EXPECT rather than ASSERT, so one run lists every operation that moved; a single insertion
    // usually shifts several.
    for (const SlotCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// ---- the guard at the host boundary ----

namespace {
struct Thrower {
    int calls = 0;
    int Answer(bool bThrow) {
        // Counted before the throw, so calls that end in an exception are included.
        ++calls;
        if (bThrow) throw std::runtime_error("host");  // as a host built by this compiler throws
        return 7;
    }
};
}  // namespace

// CallHost hands the answer through and turns a throw into HostCallFailed, while TryCallHost
// reduces the outcome to true or false. The final count of 4 shows that each guard made its call
// exactly once, without a retry after a failure.
TEST(HostCall, AnAnswerPassesAndAThrowBecomesOurFailure) {
    Thrower host;
    EXPECT_EQ(CallHost([&] { return host.Answer(false); }), 7);
    EXPECT_THROW(CallHost([&] { return host.Answer(true); }), HostCallFailed);
    EXPECT_TRUE(TryCallHost([&] { host.Answer(false); }));
    EXPECT_FALSE(TryCallHost([&] { host.Answer(true); }));
    EXPECT_EQ(host.calls, 4);
}

#ifdef _WIN32
namespace {
// An outer frame of the test's own that takes any exception: whether one passed the guard inside it.
struct AnyFrame {
    // Must stay the first member: the system passes the handler the address of the registration
    // record, and TakeAny casts that address back to AnyFrame.
    EXCEPTION_REGISTRATION_RECORD record;
    // __builtin_setjmp needs a buffer of five words.
    void* jump[5];
};
// The system calls this handler in two passes. In the search pass it claims whatever arrives;
// during an unwind it must only let the walk continue, or it would start a second unwind from
// inside the first.
EXCEPTION_DISPOSITION __cdecl TakeAny(EXCEPTION_RECORD* pRecord, void* pFrame, CONTEXT*, void*) {
    if (pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    // Lets the frames inside this one clean up and takes them off the chain before the jump
    // abandons their stack.
    RtlUnwind(pFrame, nullptr, pRecord, nullptr);
    __builtin_longjmp(static_cast<AnyFrame*>(pFrame)->jump, 1);
}

// 0: the guard took it (false from CallHostGuarded); 1: it passed the guard; 2: nothing was raised.
int __attribute__((noinline)) Outcome(void (*raise)(void*)) {
    using namespace host_call_detail;
    // The system reads this record through the thread's frame chain, which the compiler cannot
    // see. Volatile keeps the object's stores from being dropped as unused.
    volatile AnyFrame frame;
    AnyFrame* p = const_cast<AnyFrame*>(&frame);
    p->record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(reinterpret_cast<void*>(TakeAny));
    p->record.Next = static_cast<EXCEPTION_REGISTRATION_RECORD*>(ReadFrameHead());
    // Returns 0 when the buffer is filled and 1 when TakeAny jumps back. The second return means
    // that the guard let the exception through, and the frame is unlinked before leaving.
    if (__builtin_setjmp(p->jump)) {
        WriteFrameHead(p->record.Next);
        return 1;
    }
    // Linked in only after the handler, the next pointer and the jump buffer are set, because an
    // exception may use all three from here on.
    WriteFrameHead(&p->record);
    // The guard runs inside this frame, so its handler is asked first and TakeAny sees only what
    // the guard declined.
    const bool bReturned = CallHostGuarded(raise, nullptr);
    // The record lives on this function's stack, so it has to leave the chain before the return.
    WriteFrameHead(p->record.Next);
    return bReturned ? 2 : 0;
}
}  // namespace

TEST(HostCall, OnlyAForeignCppExceptionStopsAtTheGuardAFaultStaysAFault) {
    struct Case { const char* what; void (*raise)(void*); int outcome; };
    const Case cases[] = {
        {"a foreign C++ exception", [](void*) { RaiseException(kForeignCppException, EXCEPTION_NONCONTINUABLE, 0, nullptr); }, 0},
        {"an access violation", [](void*) { *(volatile int*)nullptr = 1; }, 1},
        {"another code", [](void*) { RaiseException(0xE0000001u, 0, 0, nullptr); }, 1},
        {"nothing", [](void*) {}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(Outcome(c.raise), c.outcome) << c.what;
}

namespace {
// What HoldRegistersAcross holds in EBX, ESI, EDI and EBP across its call (its code loads the same values).
const char* const kRegisterNames[] = {"EBX", "ESI", "EDI", "EBP"};
const unsigned kHeld[] = {0x1B1B1B1Bu, 0x25152515u, 0x3D1D3D1Du, 0x4B9B4B9Bu};

// The system's unwind, then EBX, ESI and EDI zeroed as Windows' RtlUnwind may leave them; EBP too, which
// Windows keeps, so that the stub's save of it counts.
__attribute__((naked)) void WINAPI ClobberingUnwind(void*, void*, EXCEPTION_RECORD*, void*) {
    __asm__(
        "pushl 16(%esp)\n\t"
        "pushl 16(%esp)\n\t"
        "pushl 16(%esp)\n\t"
        "pushl 16(%esp)\n\t"
        "call *__imp__RtlUnwind@16\n\t"
        "xorl %ebx, %ebx\n\t"
        "xorl %esi, %esi\n\t"
        "xorl %edi, %edi\n\t"
        "xorl %ebp, %ebp\n\t"
        "ret $16");
}

// Calls target(a1, ..., a5) (cdecl) with kHeld in EBX, ESI, EDI and EBP, writes what they hold after it
// to after[0..3] and answers the target's bool. The arguments are at 24(%esp) and up once the four
// registers are pushed; each push brings the next one to 40(%esp).
__attribute__((naked)) bool HoldRegistersAcross(void* /*target*/, const void* /*a1*/, const void* /*a2*/,
                                                const void* /*a3*/, const void* /*a4*/, const void* /*a5*/,
                                                unsigned* /*after*/) {
    __asm__(
        "pushl %ebp\n\t"
        "pushl %ebx\n\t"
        "pushl %esi\n\t"
        "pushl %edi\n\t"
        "movl $0x1B1B1B1B, %ebx\n\t"
        "movl $0x25152515, %esi\n\t"
        "movl $0x3D1D3D1D, %edi\n\t"
        "movl $0x4B9B4B9B, %ebp\n\t"
        "pushl 40(%esp)\n\t"
        "pushl 40(%esp)\n\t"
        "pushl 40(%esp)\n\t"
        "pushl 40(%esp)\n\t"
        "pushl 40(%esp)\n\t"
        "call *40(%esp)\n\t"
        "addl $20, %esp\n\t"
        "movl 44(%esp), %ecx\n\t"
        "movl %ebx, 0(%ecx)\n\t"
        "movl %esi, 4(%ecx)\n\t"
        "movl %edi, 8(%ecx)\n\t"
        "movl %ebp, 12(%ecx)\n\t"
        "popl %edi\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "popl %ebp\n\t"
        "ret");
}

void ExpectHeld(const unsigned (&after)[4], const char* what) {
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after[i], kHeld[i]) << kRegisterNames[i] << " after " << what;
}
}  // namespace

TEST(HostCall, TheUnwindStubKeepsEveryRegisterAnUnwindClobbers) {
    // Unwinding to the frame at the head unwinds none: the stub's effect alone.
    unsigned after[4] = {};
    HoldRegistersAcross(reinterpret_cast<void*>(host_call_detail::UnwindKeepingRegisters),
                        reinterpret_cast<const void*>(ClobberingUnwind), host_call_detail::ReadFrameHead(),
                        nullptr, nullptr, nullptr, after);
    ExpectHeld(after, "the stub");
}

// A handler that kept anything in EBX, ESI, EDI or EBP across a bare unwind call loses it here (one
// compiler keeps the guard's frame in EBP, another in ESI).
TEST(HostCall, TheGuardedCallsCallerKeepsItsRegistersThroughAClobberingUnwind) {
    struct Case { const char* what; void (*raise)(void*); bool bAnswer; };
    const Case cases[] = {
        {"a foreign C++ exception", [](void*) { RaiseException(kForeignCppException, EXCEPTION_NONCONTINUABLE, 0, nullptr); }, false},
        {"nothing", [](void*) {}, true},
    };
    for (const Case& c : cases) {
        void* pHead = host_call_detail::ReadFrameHead();
        unsigned after[4] = {};
        const bool bAnswer = HoldRegistersAcross(
            reinterpret_cast<void*>(&CallHostGuarded), reinterpret_cast<const void*>(c.raise), nullptr,
            reinterpret_cast<const void*>(ClobberingUnwind), nullptr, nullptr, after);
        EXPECT_EQ(bAnswer, c.bAnswer) << c.what;
        ExpectHeld(after, c.what);
        EXPECT_EQ(host_call_detail::ReadFrameHead(), pHead) << c.what;  // the guard's frame is off the chain
    }
}
#endif
