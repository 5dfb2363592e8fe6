#include "export/settings.h"

#include <cctype>
#include <cstring>

#include "export/row_text.h"

// Each reader walks the text once and copies each entry once: a list of a megabyte stays linear.
void ParseBoardList(const CString& strBoards, CStringArray& list) {
    list.RemoveAll();
    CString trimmed(strBoards);
    trimmed.Trim();
    const char* text = trimmed.GetString();
    int first = 0;
    const int end = trimmed.GetLength();
    for (int i = first; i < end; ++i) {
        if (text[i] != ',') continue;
        if (i > first) {
            CString name(text + first, i - first);
            list.Add(name);
        }
        first = i + 1;
    }
}

void ParseArgList(const CString& strArgs, CStringArray& list) {
    list.RemoveAll();
    CString trimmed(strArgs);
    trimmed.Trim();
    const char* text = trimmed.GetString();
    int first = 0;
    const int end = trimmed.GetLength();
    // The candidate runs from `first` to the next comma; while it holds "(" but no ")" it reaches on.
    bool open = false, close = false;
    int heldComma = -1;
    for (int i = first; i < end; ++i) {
        const char c = text[i];
        if (c == '(') open = true;
        else if (c == ')') close = true;
        if (c != ',') continue;
        if (i == first) {
            first = i + 1;
            continue;
        }
        if (open && !close) {
            heldComma = i;
            continue;
        }
        CString entry(text + first, i - first);
        list.Add(entry);
        first = i + 1;
        open = close = false;
        heldComma = -1;
    }
    // A parameter list never closed: what was held back is one entry, up to the last comma.
    if (heldComma >= 0) {
        CString entry(text + first, heldComma - first);
        list.Add(entry);
    }
}

namespace {
// The leading decimal number of a piece: blanks first allowed, garbage after ignored.
int LeadingNumber(const CString& piece) {
    int i = 0, n = piece.GetLength();
    while (i < n && (piece[i] == ' ' || piece[i] == '\t')) ++i;
    long long v = 0;
    while (i < n && piece[i] >= '0' && piece[i] <= '9') {
        if (v < 100000000) v = v * 10 + (piece[i] - '0');
        ++i;
    }
    return (int)v;
}
}  // namespace

int64_t ParseStoredDate(const char* pszValue, int nCurrentYear, LocalMidnightFn toLocal) {
    CString value(pszValue);
    if (value.IsEmpty()) return 0;
    CString pieces[3];
    int count = 0, start = 0;
    for (;;) {
        int slash = value.Find('/', start);
        CString piece = slash < 0 ? value.Mid(start) : value.Mid(start, slash - start);
        if (count < 3) pieces[count] = piece;
        ++count;
        if (slash < 0) break;
        start = slash + 1;
    }
    if (count != 3) return 0;
    int y = LeadingNumber(pieces[0]), m = LeadingNumber(pieces[1]), d = LeadingNumber(pieces[2]);
    if (nCurrentYear <= 0 || y <= 0 || y > nCurrentYear) return 0;
    if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
    int64_t t = toLocal ? toLocal(y, m, d) : -1;
    return t > 0 ? t : 0;
}

CString CheckExportInput(const ExportInput& in, const ExportLookups& look) {
    if (!in.bHasGroup || in.strBoards.IsEmpty() || in.strArgs.IsEmpty()) return "请将信息填全！";

    CString trimmed(in.strBoards);
    trimmed.Trim();
    const char* boards = trimmed.GetString();
    int first = 0;
    const int end = trimmed.GetLength();
    while (first < end) {
        const char* comma = (const char*)std::memchr(boards + first, ',', (size_t)(end - first));
        if (!comma) return "每个板块名称后面都要有英文逗号!请从新输入";
        const CString name(boards + first, (int)(comma - boards) - first);
        if (!look.boardExists || !look.boardExists(name)) return "板块名称:[" + name + "]不存在。";
        first = (int)(comma - boards) + 1;
    }

    // Each piece cut at a comma has its comma; only a rest after the last one lacks it.
    trimmed = in.strArgs;
    trimmed.Trim();
    if (!trimmed.IsEmpty() && trimmed[trimmed.GetLength() - 1] != ',') return "每个指标名称后面都要有英文逗号!请从新输入";

    CStringArray entries;
    ParseArgList(in.strArgs, entries);
    for (int i = 0; i < entries.GetSize(); ++i)
        if (!look.indicatorExists || !look.indicatorExists(entries[i])) return "指标名称:[" + entries[i] + "]不存在。";

    if (!IsExportFileType(in.strFileType)) return "保存文件类型只能是.txt或.csv！";
    if (!look.folderExists || !look.folderExists(in.strFilePath)) return "保存文件位置:[" + in.strFilePath + "]不存在。";
    if (in.nFirstDay > in.nLastDay) {  // days only: the pickers' times of day do not count
        CString message;
        message.Format("开始时间:[%04d/%02d/%02d]晚于结束时间:[%04d/%02d/%02d]。", in.nFirstDay / 10000,
                       in.nFirstDay / 100 % 100, in.nFirstDay % 100, in.nLastDay / 10000, in.nLastDay / 100 % 100,
                       in.nLastDay % 100);
        return message;
    }
    return CString();
}

CString CheckPickedBoard(const CString& strName) {
    // The list has no escape for a comma, and stored lists rely on that.
    if (strName.Find(',') < 0) return CString();
    return "板块名称:[" + strName + "]含有英文逗号，不能加入板块列表。";
}
