// The settings file's values as the dialog reads them: the board and indicator lists, the checks
// made at OK (each indicator entry as the simulated host's catalogue reads it) and the stored dates. The lists are compared with the plain reading that cuts the rest
// of the text per entry (kept here as the oracle for the one-pass readers).
#include <string>

#include "export/settings.h"
#include "fw/time.h"
#include "host/core/indicators.h"
#include "tests/fuzz/fuzz_check.h"

namespace {
void OracleBoards(const CString& strBoards, CStringArray& list) {
    list.RemoveAll();
    CString rest(strBoards);
    rest.Trim();
    while (!rest.IsEmpty()) {
        int comma = rest.Find(',');
        if (comma < 0) break;
        CString name = rest.Left(comma);
        if (!name.IsEmpty()) list.Add(name);
        rest = rest.Mid(comma + 1);
    }
}

void OracleArgs(const CString& strArgs, CStringArray& list) {
    list.RemoveAll();
    CString rest(strArgs);
    rest.Trim();
    int from = 0;
    while (!rest.IsEmpty()) {
        int comma = rest.Find(',', from);
        if (comma < 0) {
            if (from > 0) {
                CString entry = rest.Left(from - 1);
                list.Add(entry);
            }
            break;
        }
        CString entry = rest.Left(comma);
        if (entry.IsEmpty()) {
            rest = rest.Mid(comma + 1);
            continue;
        }
        if (entry.Find('(') >= 0 && entry.Find(')') < 0) {
            from = comma + 1;
            continue;
        }
        list.Add(entry);
        rest = rest.Mid(comma + 1);
        from = 0;
    }
}

// The first board check at OK, read the plain way: every piece up to a comma must exist.
CString OracleBoardCheck(const CString& strBoards, const std::function<bool(const CString&)>& exists) {
    CString rest(strBoards);
    rest.Trim();
    while (!rest.IsEmpty()) {
        int comma = rest.Find(',');
        if (comma < 0) return "每个板块名称后面都要有英文逗号!请从新输入";
        CString name = rest.Left(comma);
        if (!exists(name)) return "板块名称:[" + name + "]不存在。";
        rest = rest.Mid(comma + 1);
    }
    return CString();
}

bool Same(const CStringArray& a, const CStringArray& b) {
    if (a.GetSize() != b.GetSize()) return false;
    for (int i = 0; i < a.GetSize(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

int64_t Midnight(int y, int m, int d) { return LocalToTime(y, m, d, 0, 0, 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lines: boards, indicators, a stored date; a missing line is an empty value.
    std::vector<std::string> lines = SplitSections(data, size, "\n");
    lines.resize(lines.size() < 3 ? 3 : lines.size());
    const CString boards(lines[0]), args(lines[1]);

    CStringArray got, want;
    ParseBoardList(boards, got);
    OracleBoards(boards, want);
    FUZZ_CHECK(Same(got, want));
    for (int i = 0; i < got.GetSize(); ++i) FUZZ_CHECK(!got[i].IsEmpty() && got[i].Find(',') < 0);

    ParseArgList(args, got);
    OracleArgs(args, want);
    FUZZ_CHECK(Same(got, want));
    market::IndicatorCatalog catalog;
    const std::vector<double> closes = {10.0, 10.5, 9.75, 11.0};
    for (int i = 0; i < got.GetSize(); ++i) {
        const std::string entry = got[i].str();
        market::Indicator parsed, found;
        const int id = catalog.Find(entry);
        FUZZ_CHECK((id >= 0) == market::ParseIndicator(entry, parsed));
        if (id < 0) continue;
        FUZZ_CHECK(catalog.Find(entry) == id && catalog.Lookup(id, found) && found.kind == parsed.kind);
        FUZZ_CHECK(market::ComputeIndicator(closes, found).size() == closes.size());
    }

    // A board or an indicator "exists" when its length is odd: both answers are met on the way.
    auto odd = [](const CString& s) { return s.GetLength() % 2 == 1; };
    ExportLookups look{odd, odd, [](const CString&) { return true; }};
    const CString message = CheckExportInput(ExportInput{true, boards, args, ".txt", "D:\\out"}, look);
    const CString boardMessage = OracleBoardCheck(boards, odd);
    if (!boards.IsEmpty() && !args.IsEmpty() && !boardMessage.IsEmpty()) FUZZ_CHECK(message == boardMessage);

    // Stored dates: the year given by the value's length keeps the current year in play.
    const int year = 1960 + (int)(lines[2].size() % 100);
    const int64_t t = ParseStoredDate(lines[2].c_str(), year, Midnight);
    FUZZ_CHECK(t >= 0);
    if (t > 0) FUZZ_CHECK(CTime(t).GetYear() <= year);  // day 31 rolls over, but never past December
    return 0;
}
