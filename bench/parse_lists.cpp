// The settings' list readers over a megabyte of entries: the board list, the indicator list (plain
// entries, and one parameter list never closed, which holds every comma back), and the board and
// indicator checks made at OK. Prints the median of the runs in milliseconds for each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "export/settings.h"

namespace {
const size_t kMegabyte = 1 << 20;

std::string Repeat(const std::string& head, const std::string& entry, size_t bytes) {
    std::string s = head;
    while (s.size() + entry.size() <= bytes) s += entry;
    return s;
}

double MedianMs(int runs, const std::function<void()>& work, size_t& entries, const std::function<size_t()>& count) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    entries = count();
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    const CString boards(Repeat("", "内地股市\\沪深A股,", kMegabyte));
    const CString args(Repeat("", "MACD(12,26,9),", kMegabyte));
    const CString unclosed(Repeat("MA(", "5,", kMegabyte));
    CStringArray list;
    auto listSize = [&] { return (size_t)list.GetSize(); };
    struct Row { const char* what; const CString* text; std::function<void()> work; } rows[] = {
        {"board list", &boards, [&] { ParseBoardList(boards, list); }},
        {"indicator list", &args, [&] { ParseArgList(args, list); }},
        {"indicator list, one never closed", &unclosed, [&] { ParseArgList(unclosed, list); }},
        {"checks at OK (every entry exists)", &boards, [&] {
             ExportLookups look{[](const CString&) { return true; }, [](const CString&) { return true; },
                                [](const CString&) { return true; }};
             const CString message = CheckExportInput(ExportInput{true, boards, args, ".txt", "D:\\out"}, look);
             if (!message.IsEmpty()) std::abort();
             ParseBoardList(boards, list);
         }},
    };
    std::printf("%-36s %10s %9s %12s\n", "reader (median of runs)", "bytes", "entries", "ms");
    for (const Row& r : rows) {
        size_t entries = 0;
        const double ms = MedianMs(runs, r.work, entries, listSize);
        std::printf("%-36s %10d %9zu %12.3f\n", r.what, r.text->GetLength(), entries, ms);
    }
    return 0;
}
