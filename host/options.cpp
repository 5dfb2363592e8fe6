// qelhost [--market DIR] [--home DIR] [--memory N] [--no-service ID] [--preload] [--time] COMMAND [OPTIONS]
// The export's moments during a run, each after the run's Nth day (host/export_command.cpp): the host holds
// the run in the memory query it makes after each day (one a day while the figure stays below the relief
// threshold) until the press is under way, so a press lands at that point of the run on any machine;
// 0 presses at once after OK and holds nothing (a race by design).
//   --cancel-after-days N    press Cancel
//   --close-after-days N     press the close box
//   --command1-after-days N  execute command 1 again as the menu would: refused while the run is busy; once the
//                            dialog is idle (stopped, finished) it replaces it, and the host closes the new one
// When the run's dialog goes away, stderr gets "progress POS of LOW-HIGH" from its progress bar.
#include "host/options.h"

#include <cstdlib>
#include <cstring>

static bool ToInt(const char* s, long long lo, long long hi, long long& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (*end || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool ParseHostOptions(int argc, char** argv, HostOptions& o, std::string& error) {
    struct TextOption { const char* name; std::string* value; bool* has; };
    const TextOption texts[] = {
        {"--market", &o.market, nullptr}, {"--home", &o.home, nullptr},
        {"--group", &o.group, &o.hasGroup}, {"--period", &o.period, &o.hasPeriod},
        {"--from", &o.from, &o.hasFrom}, {"--to", &o.to, &o.hasTo},
        {"--boards", &o.boards, &o.hasBoards}, {"--args", &o.args, &o.hasArgs},
        {"--folder", &o.folder, &o.hasFolder}, {"--type", &o.type, &o.hasType},
        {"--browse", &o.browse, &o.hasBrowse},
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        bool done = false;
        for (const TextOption& t : texts) {
            if (std::strcmp(a, t.name) != 0) continue;
            if (!next) { error = std::string(a) + " needs a value"; return false; }
            *t.value = next;
            if (t.has) *t.has = true;
            ++i;
            done = true;
            break;
        }
        if (done) continue;
        long long n = 0;
        if (!std::strcmp(a, "--preload")) o.preload = true;
        else if (!std::strcmp(a, "--time")) o.time = true;
        else if (!std::strcmp(a, "--memory") || !std::strcmp(a, "--no-service") ||
                 !std::strcmp(a, "--cancel-after-days") || !std::strcmp(a, "--close-after-days") ||
                 !std::strcmp(a, "--command1-after-days")) {
            if (!ToInt(next, 0, 0xFFFFFFFFll, n)) { error = std::string(a) + " needs a number"; return false; }
            ++i;
            if (!std::strcmp(a, "--memory")) { o.hasMemory = true; o.memory = (unsigned int)n; }
            else if (!std::strcmp(a, "--no-service")) o.noService.push_back((int)n);
            else if (n > 0x7FFFFFFF) { error = std::string(a) + " needs a smaller number"; return false; }
            else if (!std::strcmp(a, "--cancel-after-days")) o.cancelAfterDays = (int)n;
            else if (!std::strcmp(a, "--close-after-days")) o.closeAfterDays = (int)n;
            else o.command1AfterDays = (int)n;
        } else if (!std::strcmp(a, "--pick-board") || !std::strcmp(a, "--pick-indicator")) {
            if (!next) { error = std::string(a) + " needs a value"; return false; }
            (!std::strcmp(a, "--pick-board") ? o.pickBoards : o.pickIndicators).push_back(next);
            ++i;
        } else if (a[0] == '-' && a[1] == '-') {
            error = std::string("unknown option ") + a;
            return false;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            error = std::string("unexpected argument ") + a;
            return false;
        }
    }
    if (o.command.empty()) { error = "no command (info, export, basedata, show)"; return false; }
    if (!o.home.empty() && o.home.back() != '\\') o.home += '\\';
    return true;
}
