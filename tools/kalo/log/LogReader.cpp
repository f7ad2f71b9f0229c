#include "log/LogReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "app/Tool.h"
#include "log/LogFormat.h"

namespace kalo::tool {

namespace {

// A row of a log is short; a longer line means the file is something else, and reading it whole
// could take any amount of memory.
constexpr std::size_t kLongestLine = 64 * 1024;

// Reads the file line by line, refusing lines longer than kLongestLine.
class LineReader {
  public:
    explicit LineReader(const std::string& path) : path_(path), in_(path, std::ios::binary) {}
    bool open() const { return in_.is_open(); }
    // Returns false only when not one byte was left, so a blank line still counts as a line, and a
    // last line without its newline is still delivered.
    bool next(std::string& line) {
        line.clear();
        char c = 0;
        bool any = false;
        while (in_.get(c)) {
            any = true;
            if (c == '\n') break;
            if (line.size() >= kLongestLine)
                throw ToolError(path_ + ": line " + std::to_string(number_ + 1) +
                                " is longer than " + std::to_string(kLongestLine) +
                                " bytes; this is not a kalo log");
            line += c;
        }
        // The loop also ends at the end of the file; only bad() tells a failed read from that.
        if (in_.bad()) throw ToolError("cannot read " + path_ + ": " + std::strerror(errno));
        if (!any) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++number_;
        return true;
    }
    std::size_t number() const { return number_; }

  private:
    std::string path_;
    std::ifstream in_;
    std::size_t number_ = 0;
};

// The number must fill the whole text, so "12x" fails. from_chars also accepts "nan" and "inf";
// refusing them leaves NaN in the table to mean an empty cell.
bool parseDouble(const std::string& text, double& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

std::string unitOf(const std::string& column) {
    const auto underscore = column.rfind('_');
    return underscore == std::string::npos ? "" : column.substr(underscore + 1);
}

LogTable readLogTable(const std::string& path) {
    // Examined before it is opened, since opening a pipe would wait for a writer.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw ToolError("cannot open " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw ToolError(path + " is not a regular file");
    LineReader reader(path);
    if (!reader.open()) throw ToolError("cannot open " + path + ": " + std::strerror(errno));

    std::string line;
    if (!reader.next(line)) throw ToolError(path + " is empty");
    const std::string expected = std::string(kLogTimeColumn) + "," + std::string(kLogElapsedColumn);
    auto header = splitCsvLine(line);
    // Four is the least: time, elapsed time, one column and the failures.
    if (!header || header->size() < 4 || (*header)[0] != kLogTimeColumn ||
        (*header)[1] != kLogElapsedColumn || header->back() != kLogFailedColumn)
        throw ToolError(path + " is not a CSV log of `kalo log`: its first line should be '" +
                        expected + ",COLUMN...," + std::string(kLogFailedColumn) + "'");

    LogTable table;
    // Skips the two leading columns and the last: a header of five cells gives two series, from
    // cells 2 and 3.
    for (std::size_t i = 2; i + 1 < header->size(); ++i) table.series.push_back({(*header)[i], {}});
    const std::size_t fields = header->size();
    std::vector<double> row(table.series.size());
    while (reader.next(line)) {
        if (line.empty() || line.rfind(expected + ",", 0) == 0)
            continue;  // blank, or a header again (logs joined with cat)
        auto cells = splitCsvLine(line);
        // The cell count is checked first, so the indexing here and in the loop below stays within
        // the row.
        auto time =
            cells && cells->size() == fields ? parseIsoTimestamp((*cells)[0]) : std::nullopt;
        bool ok = time.has_value();
        for (std::size_t i = 0; ok && i < row.size(); ++i) {
            const std::string& cell = (*cells)[i + 2];
            // An empty cell keeps this NaN and the row stays valid; a cell with text that is not a
            // number rejects the whole row.
            row[i] = std::numeric_limits<double>::quiet_NaN();
            if (!cell.empty()) ok = parseDouble(cell, row[i]);
        }
        if (!ok) {
            // The count is still 0 only at the first bad row, so its line number is the one kept.
            if (table.skippedRows++ == 0) table.firstSkippedLine = reader.number();
            continue;
        }
        // Nothing is appended until the whole row has parsed, which keeps the times and every
        // series in step.
        table.times.push_back(*time);
        for (std::size_t i = 0; i < row.size(); ++i) table.series[i].values.push_back(row[i]);
    }
    if (table.times.empty())
        throw ToolError(path + " holds no rows" +
                        (table.skippedRows
                             ? " that parse (line " + std::to_string(table.firstSkippedLine) +
                                   " is the first that does not)"
                             : ""));
    return table;
}

}  // namespace kalo::tool
