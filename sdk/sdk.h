// The host's plug-in SDK: interface tables and the records that cross to the host.
// Slot numbers are the host's; Slot_N placeholders keep every named operation at its slot,
// so a host built by another compiler sees the same table. No destructors, no overloads.
#pragma once
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
// Off Windows the handles are pointers to structs left undefined, so the signatures below compile
// without windows.h and two handle kinds still cannot be mixed up.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
#endif

// The number only names the placeholder; its place in the table comes from declaration order.
// Dropping, adding or moving one shifts each operation after it, with no compile error to show it.
// The empty body, unlike a pure virtual, lets an implementer leave the placeholders alone.
#define QEL_SLOT(n) virtual void Slot_##n() {}

struct IPluginHost;
struct IGoodsInfo;
struct IKlineChain;
struct IMarketGroup;
struct IIndicatorCatalog;
struct ICommandItem;

// ---- plug-in SDK ----

struct IGeneric {
    // This operation takes slot 0 of each interface derived from IGeneric, so their own operations
    // start at slot 1. A second virtual here would move those of IPlugin and ICommandItemProvider
    // by one.
    virtual void* GetInterface(int nId) = 0;                       // 0
};

struct IPlugin : IGeneric {
    virtual const char* const* GetRequiredModules() = 0;           // 1
    virtual const int* GetEventCodes() = 0;                        // 2
    virtual int Initialize(IPluginHost* pHost) = 0;                // 3
    virtual void OnEvent(int nCode) = 0;                           // 4
    virtual void Destroy() = 0;                                    // 5
};

struct ICommandItemProvider : IGeneric {
    virtual void OnItemEvent(intptr_t nValue) = 0;                 // 1
    virtual void UpdateCommandUI(ICommandItem* pItem) = 0;         // 2
    virtual void ExecuteCommand(ICommandItem* pItem) = 0;          // 3
};

// ---- records ----

#pragma pack(push, 1)
struct CommandItemInfo {
    // The record crosses to the host by value in AddCommandItem, so its 220 bytes are part of the
    // call itself. The fields already fall on multiples of 4; packing fixes that whatever
    // alignment the including code has set.
    uint32_t dwFlags;          // 0: 511
    char szName[64];           // 4
    char szCaption[128];       // 68
    int32_t nImage;            // 196: -1
    uint32_t dwStyle;          // 200: 0xC80004
    uint32_t dwReserved[3];    // 204, 208, 212
    int32_t nCommandId;        // 216
};
#pragma pack(pop)
// A field that changes size stops the build here instead of shifting what the host reads. The
// offsets add up from the fields before: 68 + 128 = 196 for the image, 204 + 3 x 4 = 216 for the
// id.
static_assert(sizeof(CommandItemInfo) == 220, "CommandItemInfo is 220 bytes");
static_assert(offsetof(CommandItemInfo, szName) == 4, "name at 4");
static_assert(offsetof(CommandItemInfo, szCaption) == 68, "caption at 68");
static_assert(offsetof(CommandItemInfo, nImage) == 196, "image at 196");
static_assert(offsetof(CommandItemInfo, dwStyle) == 200, "style at 200");
static_assert(offsetof(CommandItemInfo, nCommandId) == 216, "id at 216");

struct IKlinePeriod;

// A host-owned period record; the plug-in reads it at these offsets only.
struct KlinePeriodItem {
    uint8_t bFlags;            // 0: bit 0 = offered
    // Bytes 1 to 11, which bring the name to offset 12.
    uint8_t bReserved[11];
    char szName[24];           // 12
    // The name ends at 12 + 24 = 36, a multiple of 4. With 8-byte pointers alignment would move
    // this field to 40 and nParameter to 48.
    IKlinePeriod* pPeriod;     // 36
    int32_t nParameter;        // 40
};
#if !defined(__LP64__) && !defined(_WIN64)
// These hold only where pointers take 4 bytes, so 64-bit builds leave them out; there the record
// would come to 56 bytes.
static_assert(sizeof(KlinePeriodItem) == 44, "KlinePeriodItem is 44 bytes");
static_assert(offsetof(KlinePeriodItem, szName) == 12, "name at 12");
static_assert(offsetof(KlinePeriodItem, pPeriod) == 36, "period at 36");
static_assert(offsetof(KlinePeriodItem, nParameter) == 40, "parameter at 40");
#endif

// What IUIService::GetDialogTemplate answers.
struct DialogTemplateRecord {
    const void* pTemplate;     // DLGTEMPLATE
    const void* pInitData;     // resource type 240 records
    HINSTANCE hInstance;
};

// ---- host services ----

struct IPluginHost {
    // Seven placeholders, 0 to 6, put GetHomeFolder at slot 7. A run of placeholders must end one
    // below the slot noted on the operation that follows it.
    QEL_SLOT(0) QEL_SLOT(1) QEL_SLOT(2) QEL_SLOT(3) QEL_SLOT(4) QEL_SLOT(5) QEL_SLOT(6)
    virtual void GetHomeFolder(char* pBuffer, int nSize) = 0;      // 7
    QEL_SLOT(8)
    virtual int QueryService(int nId, void** ppService) = 0;       // 9
    QEL_SLOT(10) QEL_SLOT(11) QEL_SLOT(12) QEL_SLOT(13) QEL_SLOT(14) QEL_SLOT(15)
    virtual void* GetComponent(int nId) = 0;                       // 16
    QEL_SLOT(17) QEL_SLOT(18) QEL_SLOT(19) QEL_SLOT(20) QEL_SLOT(21) QEL_SLOT(22) QEL_SLOT(23)
    QEL_SLOT(24) QEL_SLOT(25) QEL_SLOT(26) QEL_SLOT(27) QEL_SLOT(28) QEL_SLOT(29) QEL_SLOT(30)
    QEL_SLOT(31) QEL_SLOT(32)
    virtual HWND GetMainWindow() = 0;                              // 33
    // The longest run: 113 placeholders, 34 to 146, before GetMemoryUsage at 147. To name an
    // operation inside it, replace the placeholder with its number and leave the rest in place.
    QEL_SLOT(34) QEL_SLOT(35) QEL_SLOT(36) QEL_SLOT(37) QEL_SLOT(38) QEL_SLOT(39) QEL_SLOT(40)
    QEL_SLOT(41) QEL_SLOT(42) QEL_SLOT(43) QEL_SLOT(44) QEL_SLOT(45) QEL_SLOT(46) QEL_SLOT(47)
    QEL_SLOT(48) QEL_SLOT(49) QEL_SLOT(50) QEL_SLOT(51) QEL_SLOT(52) QEL_SLOT(53) QEL_SLOT(54)
    QEL_SLOT(55) QEL_SLOT(56) QEL_SLOT(57) QEL_SLOT(58) QEL_SLOT(59) QEL_SLOT(60) QEL_SLOT(61)
    QEL_SLOT(62) QEL_SLOT(63) QEL_SLOT(64) QEL_SLOT(65) QEL_SLOT(66) QEL_SLOT(67) QEL_SLOT(68)
    QEL_SLOT(69) QEL_SLOT(70) QEL_SLOT(71) QEL_SLOT(72) QEL_SLOT(73) QEL_SLOT(74) QEL_SLOT(75)
    QEL_SLOT(76) QEL_SLOT(77) QEL_SLOT(78) QEL_SLOT(79) QEL_SLOT(80) QEL_SLOT(81) QEL_SLOT(82)
    QEL_SLOT(83) QEL_SLOT(84) QEL_SLOT(85) QEL_SLOT(86) QEL_SLOT(87) QEL_SLOT(88) QEL_SLOT(89)
    QEL_SLOT(90) QEL_SLOT(91) QEL_SLOT(92) QEL_SLOT(93) QEL_SLOT(94) QEL_SLOT(95) QEL_SLOT(96)
    QEL_SLOT(97) QEL_SLOT(98) QEL_SLOT(99) QEL_SLOT(100) QEL_SLOT(101) QEL_SLOT(102) QEL_SLOT(103)
    QEL_SLOT(104) QEL_SLOT(105) QEL_SLOT(106) QEL_SLOT(107) QEL_SLOT(108) QEL_SLOT(109) QEL_SLOT(110)
    QEL_SLOT(111) QEL_SLOT(112) QEL_SLOT(113) QEL_SLOT(114) QEL_SLOT(115) QEL_SLOT(116) QEL_SLOT(117)
    QEL_SLOT(118) QEL_SLOT(119) QEL_SLOT(120) QEL_SLOT(121) QEL_SLOT(122) QEL_SLOT(123) QEL_SLOT(124)
    QEL_SLOT(125) QEL_SLOT(126) QEL_SLOT(127) QEL_SLOT(128) QEL_SLOT(129) QEL_SLOT(130) QEL_SLOT(131)
    QEL_SLOT(132) QEL_SLOT(133) QEL_SLOT(134) QEL_SLOT(135) QEL_SLOT(136) QEL_SLOT(137) QEL_SLOT(138)
    QEL_SLOT(139) QEL_SLOT(140) QEL_SLOT(141) QEL_SLOT(142) QEL_SLOT(143) QEL_SLOT(144) QEL_SLOT(145)
    QEL_SLOT(146)
    virtual unsigned int GetMemoryUsage() = 0;                     // 147
};

struct IBoard;

struct IDataService {
    // GetDirectory answers an untyped pointer, and the pair of kind and id decides which interface
    // it may be cast to. A cast that does not match the pair compiles and then calls through the
    // wrong table.
    QEL_SLOT(0)
    virtual void* GetDirectory(int nKind, int nId) = 0;            // 1: (7,150) goods, (2,107) boards, (23,193) groups
    QEL_SLOT(2) QEL_SLOT(3) QEL_SLOT(4) QEL_SLOT(5) QEL_SLOT(6) QEL_SLOT(7) QEL_SLOT(8)
    QEL_SLOT(9) QEL_SLOT(10) QEL_SLOT(11)
    virtual IBoard* SelectBoard(HWND hOwner) = 0;                  // 12: null = none picked
};

struct IUIService {
    QEL_SLOT(0) QEL_SLOT(1) QEL_SLOT(2) QEL_SLOT(3) QEL_SLOT(4) QEL_SLOT(5) QEL_SLOT(6)
    QEL_SLOT(7) QEL_SLOT(8) QEL_SLOT(9)
    virtual const DialogTemplateRecord* GetDialogTemplate(HINSTANCE hModule, int nId, int nZero) = 0; // 10
    QEL_SLOT(11) QEL_SLOT(12) QEL_SLOT(13) QEL_SLOT(14) QEL_SLOT(15) QEL_SLOT(16) QEL_SLOT(17)
    virtual unsigned char GetFontCharset() = 0;                    // 18
    virtual const char* GetFontFace(int nZero) = 0;                // 19
};

struct ICommandRegistry {
    // AddCommandItem takes its own copy of the record, so the caller's may be a local. The
    // provider goes over as a bare pointer, and nothing in the call keeps that object alive.
    QEL_SLOT(0) QEL_SLOT(1) QEL_SLOT(2) QEL_SLOT(3) QEL_SLOT(4)
    virtual int AddCommandItem(CommandItemInfo info, ICommandItemProvider* pProvider) = 0; // 5
};

struct ICommandItem {
    QEL_SLOT(0) QEL_SLOT(1) QEL_SLOT(2) QEL_SLOT(3) QEL_SLOT(4) QEL_SLOT(5) QEL_SLOT(6)
    QEL_SLOT(7) QEL_SLOT(8) QEL_SLOT(9) QEL_SLOT(10) QEL_SLOT(11) QEL_SLOT(12)
    virtual void Enable(int bEnable) = 0;                          // 13
    QEL_SLOT(14) QEL_SLOT(15) QEL_SLOT(16) QEL_SLOT(17) QEL_SLOT(18) QEL_SLOT(19) QEL_SLOT(20)
    QEL_SLOT(21) QEL_SLOT(22) QEL_SLOT(23) QEL_SLOT(24) QEL_SLOT(25)
    virtual int GetId() = 0;                                       // 26
};

// ---- market data ----

struct IGoodsDirectory {
    // FindGoods takes the full code, the string IGoodsInfo::GetFullCode answers, not the one from
    // GetCode.
    QEL_SLOT(0) QEL_SLOT(1) QEL_SLOT(2) QEL_SLOT(3)
    virtual IGoodsInfo* FindGoods(const char* pszFullCode) = 0;    // 4
};

struct IBoardDirectory {
    QEL_SLOT(0)
    virtual IBoard* FindBoard(const char* pszPath) = 0;            // 1
    // No size is passed, so the host cannot tell a short buffer from a long one; the parameter's
    // name asks for 256 bytes.
    virtual void GetBoardName(IBoard* hBoard, char* pBuffer256) = 0; // 2
};

struct IBoard {
    QEL_SLOT(0)
    virtual int GetGoodsList(IMarketGroup* pGroup, IGoodsInfo*** pppGoods) = 0; // 1
    // Takes the list itself, not the board's goods: the pointer GetGoodsList wrote. GoodsListHold
    // pairs the two calls, also for a null list.
    virtual void FreeGoodsList(IGoodsInfo** ppGoods) = 0;          // 2
};

struct IHostList {
    // A walk starts from GetHeadPosition and calls GetNext while the position is not null. GetNext
    // answers the item at the position and moves on, so with one item it returns that item and
    // leaves the position null. Test the position, not the item, to end the loop. Items are
    // untyped; the GetList that gave the list says what to cast them to.
    QEL_SLOT(0) QEL_SLOT(1) QEL_SLOT(2)
    virtual void* GetHeadPosition() = 0;                           // 3: null = empty
    virtual void* GetNext(void** pPosition) = 0;                   // 4: position null after the last
};

struct IMarketGroupDirectory {
    QEL_SLOT(0)
    virtual IHostList* GetList() = 0;                              // 1: of IMarketGroup*
};

struct IMarketGroup {
    QEL_SLOT(0)
    virtual const char* GetName() = 0;                             // 1
    // GetDirectory below has the signature of the one in IDataService but another slot, and is
    // asked of one market group. The periods pair belongs here, the three other pairs to the data
    // service.
    QEL_SLOT(2) QEL_SLOT(3)
    virtual void* GetDirectory(int nKind, int nId) = 0;            // 4: (109,141) IPeriodDirectory
    virtual IIndicatorCatalog* GetIndicatorCatalog() = 0;          // 5
    QEL_SLOT(6) QEL_SLOT(7) QEL_SLOT(8) QEL_SLOT(9) QEL_SLOT(10) QEL_SLOT(11) QEL_SLOT(12)
    QEL_SLOT(13) QEL_SLOT(14) QEL_SLOT(15) QEL_SLOT(16) QEL_SLOT(17) QEL_SLOT(18) QEL_SLOT(19)
    QEL_SLOT(20) QEL_SLOT(21) QEL_SLOT(22) QEL_SLOT(23) QEL_SLOT(24) QEL_SLOT(25) QEL_SLOT(26)
    QEL_SLOT(27) QEL_SLOT(28) QEL_SLOT(29) QEL_SLOT(30) QEL_SLOT(31) QEL_SLOT(32)
    virtual int SelectIndicator(HWND hOwner, char* pName60, int* pOut) = 0; // 33
};

struct IPeriodDirectory {
    // GetList sits at slot 4 here and at slot 1 in IMarketGroupDirectory, so the two directories
    // cannot stand in for each other although the call looks the same.
    QEL_SLOT(0) QEL_SLOT(1) QEL_SLOT(2) QEL_SLOT(3)
    virtual IHostList* GetList() = 0;                              // 4: of KlinePeriodItem*
};

struct IKlinePeriod {
    QEL_SLOT(0)
    virtual int GetPeriodType() = 0;                               // 1
    QEL_SLOT(2)
    virtual unsigned int GetPeriodFlags(int nZero) = 0;            // 3: 0x10 = bars carry a time
};
// Test it with &, not ==, because the flags word may carry other bits: 0x12 & 0x10 is still 0x10.
const unsigned int kPeriodFlagIntraday = 0x10;

struct IIndicatorCatalog {
    QEL_SLOT(0) QEL_SLOT(1) QEL_SLOT(2) QEL_SLOT(3) QEL_SLOT(4) QEL_SLOT(5)
    virtual int FindIndicator(const char* pszName, int* pId) = 0;  // 6
};

struct IGoodsInfo {
    // The two series calls, at slots 9 and 38, hand out an IKlineChain that must be released;
    // SeriesHold does that and also accepts a null series.
    QEL_SLOT(0)
    virtual uint32_t GetMarketTag() = 0;                           // 1
    virtual const char* GetCode() = 0;                             // 2
    virtual const char* GetName() = 0;                             // 3
    virtual const char* GetFullCode() = 0;                         // 4
    QEL_SLOT(5) QEL_SLOT(6) QEL_SLOT(7) QEL_SLOT(8)
    virtual IKlineChain* GetDayKlineChain(int nLower, int nUpper) = 0; // 9
    QEL_SLOT(10) QEL_SLOT(11) QEL_SLOT(12) QEL_SLOT(13) QEL_SLOT(14) QEL_SLOT(15) QEL_SLOT(16)
    virtual int IsIndex() = 0;                                     // 17
    QEL_SLOT(18) QEL_SLOT(19) QEL_SLOT(20) QEL_SLOT(21) QEL_SLOT(22) QEL_SLOT(23) QEL_SLOT(24)
    QEL_SLOT(25) QEL_SLOT(26) QEL_SLOT(27) QEL_SLOT(28) QEL_SLOT(29) QEL_SLOT(30) QEL_SLOT(31)
    QEL_SLOT(32) QEL_SLOT(33) QEL_SLOT(34) QEL_SLOT(35) QEL_SLOT(36) QEL_SLOT(37)
    virtual IKlineChain* GetKlineChain(int nLower, int nUpper, int nType, int nParameter) = 0; // 38
};

// A series is ended with Release and not with delete. The interface has no virtual destructor,
// which would take up table slots, so deleting through this pointer would be undefined.
struct IKlineChain {
    QEL_SLOT(0) QEL_SLOT(1)
    virtual int GetCount() = 0;                                    // 2
    // As plain integers these dates sort by day, 20040131 before 20040201, and the 0 for an
    // outside index lies below each real date.
    virtual uint32_t GetDate(int nIndex) = 0;                      // 3: YYYYMMDD, 0 outside
    virtual uint32_t GetTime(int nIndex) = 0;                      // 4: HHMMSS
    QEL_SLOT(5) QEL_SLOT(6) QEL_SLOT(7) QEL_SLOT(8) QEL_SLOT(9) QEL_SLOT(10) QEL_SLOT(11)
    virtual float GetValue(int nIndex, int nId) = 0;               // 12: 0 open, 1 high, 2 low, 3 close
    QEL_SLOT(13)
    virtual void Release() = 0;                                    // 14
    QEL_SLOT(15)
    virtual int FindDate(uint32_t nDay) = 0;                       // 16: -1 when none
};

// Ids the plug-in passes; the host gives them their meaning.
namespace sdk {
const int kServiceData = 100, kServiceUI = 45, kServiceRequiredA = 59, kServiceRequiredB = 94;
const int kComponentCommandRegistry = 407;
// g_pMarketGroupDirectory is set on kEventCommands, so code that needs it cannot run before that
// event.
const int kEventStartup = 26000, kEventCommands = 80000;
// Kind and id belong together: each pair is passed whole to GetDirectory, and mixing the kind of
// one with the id of another asks for something else.
const int kDirGoodsKind = 7, kDirGoodsId = 150;
const int kDirBoardsKind = 2, kDirBoardsId = 107;
const int kDirGroupsKind = 23, kDirGroupsId = 193;
const int kDirPeriodsKind = 109, kDirPeriodsId = 141;
// Value ids with a fixed meaning: the bar's own fields; ids from kValueAmount + 1 on are the catalogue's.
const int kValueOpen = 0, kValueHigh = 1, kValueLow = 2, kValueClose = 3, kValueVolume = 4, kValueAmount = 5;
}
