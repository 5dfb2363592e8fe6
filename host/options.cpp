// qelhost [HOST OPTIONS] COMMAND [OPTIONS]: the commands and options below are all the parser knows,
// and --help prints them from the same tables, so an option cannot be added without its help line.
#include "host/options.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/text.h"

namespace {
// Turns the command line into a HostOptions and writes the help, both from two static tables, one
// of commands and one of options. ParseHostOptions looks each argument up among the options and
// lets the entry's own set function check and store the value; an argument that is no option
// becomes the command. HostHelpText walks the same tables and lays them out with HelpLine, while
// the fault texts come from tables in the market namespace. Nothing is kept between calls: results
// go into the caller's HostOptions and error string.
struct CommandSpec {
    const char* name;
    bool automated;  // driven by a program: the host answers its message boxes
    const char* help;
};

// Feeds the help, the list in the "no command" message and CommandAnswersMessageBoxes. The parser
// does not check a command against it, and main picks the function to run by its own comparisons,
// so a new command needs a branch there as well.
const CommandSpec kCommands[] = {
    {"info", true, "the plug-in's required modules, event codes, Initialize result, data folder, command items"},
    {"export", true, "command 1 worked as a user would: the options below into the dialog, OK, the run to its "
                     "end; prints the written file"},
    {"basedata", true,
     "command 2: writes d:\\tarvene\\ybdbase.dat and prints its Linux path. The folder d:\\tarvene has to exist "
     "(the plug-in makes none; D: is the folder QEL_DRIVE_D names, else build/drive_d). Its boxes, caption 错误: "
     "\"Fail to open file\": the file cannot be opened or created there (d:\\tarvene missing, a folder in "
     "the way, the file held by another program or read-only); \"Fail to write file\": writing failed midway "
     "(a full disk), the old file is kept; \"Fail to find SHHQ000001\": the market lacks that security, whose "
     "days are the calendar"},
    {"show", false, "the main window for a person: both commands as menu and buttons; message boxes wait for "
                    "an answer, and the written file opens in Notepad (docs/show.sh runs it)"},
};

// The values index kSectionTitles, and HostHelpText loops from kHost to kDuringRun. A new section
// needs its title at the same position, and one added at the end also moves the loop's bound.
enum Section { kHost, kExport, kPickers, kDuringRun };
const char* const kSectionTitles[] = {
    "host options (before the command):",
    "export options, set into the dialog in this order whatever their order on the line\n"
    "(an option left out keeps what the dialog loaded from OutPutCfg.ini):",
    "pickers, answered as a user would, after the options above (the first two repeatable, in order):",
    "during the run, at its Nth memory check (for tests; a person presses the buttons): the run asks for the\n"
    "host's memory figure after each series it fetches and after each day; the host holds it in that check\n"
    "until the press is under way, so a press lands at that point of the run on any machine; 0 presses at\n"
    "once after OK and holds nothing (a race by design):",
};

// Reads a whole decimal number from 0 up to the largest T and leaves out alone on failure. For an
// unsigned int "4294967295" passes and "4294967296" does not. Since negatives are refused, the -1
// that HostOptions uses for "not asked for" cannot come from the command line.
template <class T>
bool Number(const char* s, T& out) {
    // An empty string has to be refused here: strtoll would give 0 with *end already at the
    // terminator, which looks like a valid zero.
    if (!s || !*s) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    // Text left after the digits fails the value, so "12x" is refused, and so is "0x10", where
    // base 10 stops at the x. The range is checked in long long, before the cast could cut the
    // value down.
    if (*end || v < 0 || v > (long long)std::numeric_limits<T>::max()) return false;
    out = (T)v;
    return true;
}

struct OptionSpec {
    // Compared whole, dashes included, so a value has to be the next argument: "--market=DIR"
    // matches no entry.
    const char* name;
    const char* value;  // what --help shows as its value; null for a switch
    // Only groups the entry in the help. The parser takes an option of any section before or after
    // the command.
    Section section;
    const char* help;
    // A switch gets null as value and has to return true, because the parser's message for false
    // is built from the value texts. The lambdas capture nothing, which is what lets them convert
    // to this plain function pointer.
    bool (*set)(HostOptions& o, const char* value);  // false: the value is not of its kind
};

// Within a section, the help lists entries in table order. Many setters end in "return o.x =
// true", which stores the flag and reports success at once; the has flags keep an option given
// with an empty value apart from one left out. When an option is repeated the last value wins,
// except for those that push onto a vector.
const OptionSpec kOptions[] = {
    {"--market", "DIR", kHost, "the market folder (default: the bundled sample, build/market)",
     [](HostOptions& o, const char* v) { o.market = v; return true; }},
    {"--home", "DIR", kHost, "the host's folder; the plug-in keeps Quarvel\\DataOutPut\\ there (default: build/home)",
     [](HostOptions& o, const char* v) { o.home = v; return true; }},
    {"--memory", "BYTES", kHost, "the figure GetMemoryUsage reports (default: bytes of the series not yet released)",
     [](HostOptions& o, const char* v) { return o.hasMemory = Number(v, o.memory); }},
    {"--no-service", "ID", kHost, "QueryService answers false for that service id (repeatable)",
     [](HostOptions& o, const char* v) {
         // Parsed into a local first, so a bad id adds nothing to the list.
         int id = 0;
         if (!Number(v, id)) return false;
         o.noService.push_back(id);
         return true;
     }},
    {"--preload", nullptr, kHost, "load every series before the command, with the figures of the indicators --args names, so a "
     "timing measures the plug-in",
     [](HostOptions& o, const char*) { return o.preload = true; }},
    {"--time", nullptr, kHost,
     "print \"elapsed SECONDS\" on stderr: command executed to the end of its work; and \"ui-cpu SECONDS\": "
     "the user-interface thread's CPU time meanwhile",
     [](HostOptions& o, const char*) { return o.time = true; }},
    {"--reserve-mb", "N", kHost,
     "reserve and commit N MiB (at most 4096) before the command, so later allocations fail as in a host that "
     "used up its address space",
     [](HostOptions& o, const char* v) {
         // Too large a number is cut to the limit without a message: 5000 becomes 4096. Only text
         // that is no number fails.
         if (!Number(v, o.reserveMb)) return false;
         if (o.reserveMb > 4096) o.reserveMb = 4096;
         return true;
     }},
    {"--no-large-address", nullptr, kHost, "a host of 2 GB address space (scripts/qelhost runs a copy without the flag)",
     [](HostOptions& o, const char*) { return o.noLargeAddress = true; }},
    {"--fault", "NAME[:N]", kHost,
     "the N-th call (default: every call) of one host operation misbehaves; NAME is one of the faults below",
     [](HostOptions& o, const char* v) { return market::ParseFault(v, o.fault, o.faultOp, o.faultNth); }},
    {"--faults", nullptr, kHost,
     "print the faults below, a line each: NAME, the runs that call its operation (export-daily, "
     "export-intraday, basedata, pick-board, comma-separated; none: no command calls it) and what it does, "
     "tab-separated, and exit 0",
     [](HostOptions& o, const char*) { return o.listFaults = true; }},
    {"--hold-file", "PATH", kHost,
     "keep PATH open for writing, shared with nobody, through the command (a file another program holds)",
     [](HostOptions& o, const char* v) { return !(o.holdFile = v).empty(); }},
    {"--help", nullptr, kHost, "print this text and exit 0",
     [](HostOptions& o, const char*) { return o.help = true; }},

    {"--group", "NAME", kExport, "market group, as the box names it (the sample's: 沪深市场 上海市场 深圳市场)",
     [](HostOptions& o, const char* v) { o.group = v; return o.hasGroup = true; }},
    {"--period", "NAME", kExport, "K-line period: 1分钟 5分钟 15分钟 30分钟 60分钟 日线 周线 月线",
     [](HostOptions& o, const char* v) { o.period = v; return o.hasPeriod = true; }},
    {"--from", "YYYY-MM-DD", kExport, "first day of the range, e.g. 2024-01-02",
     [](HostOptions& o, const char* v) { o.from = v; return o.hasFrom = true; }},
    {"--to", "YYYY-MM-DD", kExport, "last day of the range",
     [](HostOptions& o, const char* v) { o.to = v; return o.hasTo = true; }},
    {"--boards", "TEXT", kExport, "board paths, each ending in a comma: '内地股市\\沪深A股,'",
     [](HostOptions& o, const char* v) { o.boards = v; return o.hasBoards = true; }},
    {"--args", "TEXT", kExport, "data types, each ending in a comma: 'CLOSE,MA(5),MACD(12,26,9),'",
     [](HostOptions& o, const char* v) { o.args = v; return o.hasArgs = true; }},
    {"--folder", "DIR", kExport, "typed into the save-folder edit",
     [](HostOptions& o, const char* v) { o.folder = v; return o.hasFolder = true; }},
    {"--type", "TEXT", kExport, "typed into the file-type box: .txt or .csv (any text, to try a wrong one)",
     [](HostOptions& o, const char* v) { o.type = v; return o.hasType = true; }},

    {"--pick-board", "PATH", kPickers, "the board picker answers with this board path",
     [](HostOptions& o, const char* v) { o.pickBoards.push_back(v); return true; }},
    {"--pick-indicator", "NAME", kPickers, "the indicator picker answers with this name, e.g. MA(5)",
     [](HostOptions& o, const char* v) { o.pickIndicators.push_back(v); return true; }},
    {"--browse", "DIR", kPickers, "the shell's folder browser: this folder picked in its tree, then OK",
     [](HostOptions& o, const char* v) { o.browse = v; return o.hasBrowse = true; }},

    {"--cancel-at-check", "N", kDuringRun, "press Cancel",
     [](HostOptions& o, const char* v) { return Number(v, o.cancelAtCheck); }},
    {"--close-at-check", "N", kDuringRun, "press the close box",
     [](HostOptions& o, const char* v) { return Number(v, o.closeAtCheck); }},
    {"--command1-at-check", "N", kDuringRun,
     "execute command 1 again as the menu would: refused while the run is busy; once the dialog is idle it "
     "replaces it, and the host closes the new one",
     [](HostOptions& o, const char* v) { return Number(v, o.command1AtCheck); }},
};

// Null means that no entry has this name. A result points into the static table and stays valid.
const OptionSpec* FindOption(const char* name) {
    for (const OptionSpec& spec : kOptions)
        if (!std::strcmp(spec.name, name)) return &spec;
    return nullptr;
}

// Joins the names in table order: "info, export, basedata, show".
std::string CommandNames() {
    std::string names;
    for (const CommandSpec& c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

// "  NAME VALUE" padded to a column, then the help wrapped at the width; a long name pushes the
// help to the next line.
std::string HelpLine(const std::string& left, const std::string& help) {
    // Both count bytes from the start of a line, which leaves 72 for the help text.
    const size_t column = 28, width = 100;
    std::string out = "  " + left;
    // "--market DIR" makes 14 characters with its indent and gets 14 spaces; a left part that
    // reaches column 28 gets a new line instead, so the two never touch.
    out += out.size() < column ? std::string(column - out.size(), ' ') : "\n" + std::string(column, ' ');
    size_t lineStart = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
    size_t at = 0;
    while (at < help.size()) {
        size_t end = help.find(' ', at);
        if (end == std::string::npos) end = help.size();
        const std::string word = help.substr(at, end - at);
        // Breaks only when the line already holds a word. A word longer than the 72 free
        // characters is therefore put on a line of its own and runs over the width, instead of
        // leaving an empty line before it.
        if (out.size() - lineStart > column && out.size() - lineStart + 1 + word.size() > width) {
            out += "\n" + std::string(column, ' ');
            // Points at the first of the spaces just added, so the next length again includes the
            // indent.
            lineStart = out.size() - column;
        } else if (out.size() - lineStart > column) {
            // The first word of a line gets no space before it, since the padding already reached
            // the column.
            out += ' ';
        }
        out += word;
        at = end + 1;
    }
    return out + "\n";
}
}  // namespace

// Goes through the arguments once and stops at the first error; options read before it stay set in
// o. The error text quotes arguments as they came.
bool ParseHostOptions(int argc, char** argv, HostOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Options are tried first, then anything else with two dashes is an error. What remains is
        // the command, and a second such word is refused. A single dash gets no special treatment,
        // so "-x" would count as the command.
        if (const OptionSpec* spec = FindOption(a)) {
            const char* value = nullptr;
            if (spec->value) {
                if (i + 1 >= argc) { error = std::string(a) + " needs " + spec->value; return false; }
                // The next argument is the value whatever it looks like, even when it starts with
                // dashes; stepping i here keeps it from being read as an option itself.
                value = argv[++i];
            }
            if (!spec->set(o, value)) { error = std::string(a) + " needs " + spec->value + ", not " + value; return false; }
        } else if (a[0] == '-' && a[1] == '-') {
            error = std::string("unknown option ") + a + " (qelhost --help lists them)";
            return false;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            error = std::string("unexpected argument ") + a;
            return false;
        }
    }
    // These two need no command. They take effect only after the whole line was read, so an
    // unknown option beside --help is still an error.
    if (o.help || o.listFaults) return true;
    if (o.command.empty()) { error = "no command (" + CommandNames() + ")"; return false; }
    // An empty home stays empty, because main takes that as the sign to fill in its default.
    if (!o.home.empty() && !EndsWithBackslash(o.home)) o.home += '\\';
    return true;
}

// Keeps the order of kFaultRunNames, not of the bits. Two matching runs give "a,b" as tokens and
// "called by: a, b" as words.
std::string FaultRunsText(unsigned runs, bool tokens) {
    std::string text;
    for (size_t k = 0; k < market::kFaultRunNameCount; ++k) {
        const market::FaultRunName& r = market::kFaultRunNames[k];
        if (!(runs & r.run)) continue;
        // Text that is still empty marks the first match, which gets the lead-in, or nothing for
        // tokens; later ones get a separator.
        text += text.empty() ? (tokens ? "" : "called by: ") : (tokens ? "," : ", ");
        text += tokens ? r.token : r.words;
    }
    if (text.empty()) text = tokens ? "none" : "called by no command";
    return text;
}

std::string FaultTableText() {
    std::string text;
    for (size_t k = 0; k < market::kFaultNameCount; ++k) {
        const market::FaultName& f = market::kFaultNames[k];
        // The line break goes before each entry but the first, so the text ends without one.
        // Starting from a std::string makes the rest of the line string concatenation.
        text += std::string(k ? "\n" : "") + f.name + "\t" + FaultRunsText(f.runs, true) + "\t" + f.what;
    }
    return text;
}

std::string HostHelpText() {
    std::string text =
        "qelhost: loads QELDataExport.dll as the host application would and runs one command against a\n"
        "market folder. Run it through scripts/qelhost, which turns Linux paths into Windows paths.\n\n"
        "usage: qelhost [HOST OPTIONS] COMMAND [OPTIONS]\n\ncommands:\n";
    for (const CommandSpec& c : kCommands) text += HelpLine(c.name, c.help);
    // An int, because a plain enum has no ++.
    for (int section = kHost; section <= kDuringRun; ++section) {
        text += std::string("\n") + kSectionTitles[section] + "\n";
        // Scans the whole table once per section, so an entry shows up under its title wherever it
        // stands in the table.
        for (const OptionSpec& spec : kOptions)
            if (spec.section == section)
                text += HelpLine(std::string(spec.name) + (spec.value ? std::string(" ") + spec.value : ""), spec.help);
    }
    text += "\nfaults (--fault NAME[:N]), each with the runs that call its operation; at exit the host says how\n"
            "often the operation was called and how often the fault was raised:\n";
    for (size_t k = 0; k < market::kFaultNameCount; ++k) {
        const market::FaultName& f = market::kFaultNames[k];
        // The same runs as in FaultTableText, but in words and placed after the description.
        text += HelpLine(f.name, std::string(f.what) + " (" + FaultRunsText(f.runs, false) + ")");
    }
    text +=
        "\nenvironment:\n" +
        HelpLine("QEL_DRIVE_D=DIR", "drive D: of the prefix (scripts/qelhost; default build/drive_d)") +
        HelpLine("QEL_OPEN_LOG=FILE", "where the shell's opener records each file it is handed (default build/home/opened.txt)") +
        HelpLine("QEL_OPEN_WITH=PROGRAM", "the opener then hands each file to it (show sets notepad.exe)") +
        HelpLine("QELHOST_SHOW_COMMAND=ID", "show: run that command once the window is up") +
        HelpLine("QELHOST_SHOW_PRESS=ID", "show: then press that button of its dialog (1: OK)") +
        HelpLine("QELHOST_SHOW_READY=FILE", "show: written once that scene is set (the window, a message box, the bar a "
                                            "quarter along); FILE.end closes the main window (docs/screenshot.sh)") +
        "\nstdout holds the result only (the written file's Linux path, or the facts of info); stderr gets one\n"
        "line per message box the host answered (CAPTION<TAB>TEXT), progress and the leak report.\n"
        "exit codes: 0 done, 1 a message box was shown, 2 the run left no file, 3 a series or goods list\n"
        "was not given back, 4 a market or usage error, 5 a crash: a fault nobody handled, printed as\n"
        "\"qelhost: crash: exception CODE at ADDRESS (MODULE+OFFSET)\".";
    return text;
}

bool CommandAnswersMessageBoxes(const std::string& command) {
    for (const CommandSpec& c : kCommands)
        if (command == c.name) return c.automated;
    // An unknown command counts as driven by a program, so a box that appears before main rejects
    // it is answered and does not block the run.
    return true;
}
