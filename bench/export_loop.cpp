// The comparison loop of the export benchmark: the rows of an export file, read into memory,
// formatted again with std::to_chars and written through one buffered stream. Only that is timed.
//   export_loop IN.csv OUT.csv   ->   "rows R values V seconds S"
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
struct Row {
    std::string lead;  // the four leading fields as written
    size_t first;      // index of its first value
};

// The fourth comma outside quotes ends the leading fields.
size_t LeadEnd(const std::string& line) {
    bool quoted = false;
    int commas = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ',' && !quoted && ++commas == 4) return i;
    }
    return line.size();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: export_loop IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return 1;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string header;
    std::vector<Row> rows;
    std::vector<float> values;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        if (header.empty()) {
            header = line;
            continue;
        }
        size_t lead = LeadEnd(line);
        rows.push_back({line.substr(0, lead), values.size()});
        for (size_t p = lead; p < line.size();) {
            size_t next = line.find(',', p + 1);
            if (next == std::string::npos) next = line.size();
            values.push_back(std::strtof(line.c_str() + p + 1, nullptr));
            p = next;
        }
    }
    text.clear();
    text.shrink_to_fit();
    const size_t perRow = rows.empty() ? 0 : (rows.size() > 1 ? rows[1].first : values.size());

    const auto start = std::chrono::steady_clock::now();
    {
        static char buffer[1 << 20];
        std::ofstream out;
        out.rdbuf()->pubsetbuf(buffer, sizeof buffer);
        out.open(argv[2], std::ios::binary | std::ios::trunc);
        out << header << "\r\n";
        char line[1024];
        for (const Row& r : rows) {
            char* p = line;
            for (char c : r.lead) *p++ = c;
            for (size_t k = 0; k < perRow; ++k) {
                *p++ = ',';
                p = std::to_chars(p, line + sizeof line, (double)values[r.first + k], std::chars_format::fixed, 6).ptr;
            }
            *p++ = '\r';
            *p++ = '\n';
            out.write(line, p - line);
        }
        if (!out.flush()) return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("rows %zu values %zu seconds %.3f\n", rows.size(), rows.size() * perRow, seconds);
    return 0;
}
