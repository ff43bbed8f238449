/*
 * Turns benchmark results into Markdown tables and reads such tables back into rows. Rendering
 * escapes the bars in the cells, measures the columns and then writes header, rule and rows;
 * parsing goes line by line and undoes the escaping. Both directions share one header, which is
 * how a result table is told from other output, so its wording and column order are part of the
 * format. The number helpers produce the texts and quantiles that go into the cells.
 */
#include "session/bench_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace wl::bench {

std::optional<bool> quick_run_argument(int argc, char** argv) {
  bool quick = false;
  // Repeating --quick is harmless; the first argument that is anything else ends the scan with the
  // usage line.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") != 0) {
      std::fprintf(stderr, "Aufruf: %s [--quick]\n", argv[0]);
      return std::nullopt;
    }
    quick = true;
  }
  return quick;
}

BenchRow failed_row(std::string name, const Error& error) {
  return BenchRow{std::move(name), "fehlgeschlagen: " + error.text};
}

std::string fixed(double value, int digits) {
  std::array<char, 64> text{};
  // snprintf cuts the text at 63 characters, so a huge value is shortened instead of overrunning
  // the buffer.
  std::snprintf(text.data(), text.size(), "%.*f", digits, value);
  return text.data();
}

std::string rate_text(double bytes_per_second) {
  // The unit is chosen before rounding: 1920000 gives "1.92 MB/s", 12345 gives "12.3 kB/s", and
  // 999999 still counts as kilobytes and prints "1000.0 kB/s".
  if (bytes_per_second >= 1e6) return fixed(bytes_per_second / 1e6, 2) + " MB/s";
  return fixed(bytes_per_second / 1e3, 1) + " kB/s";
}

// Takes the samples by value because it sorts them. With 20 samples, q = 0.99 gives rank
// ceil(19.8) = 20 and so index 19, the largest; q = 0 gives rank 0, which is raised to index 0.
double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double rank = std::ceil(q * static_cast<double>(samples.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

namespace {

using Cells = std::vector<std::string>;

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

const Cells kTableHeader{"measurement", "Wendloop", "reference", "ratio", "measured over"};

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The cells of a table line, unescaped and trimmed; empty when it is no table line.
Cells cells_of(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return {};
  Cells cells;
  std::string cell;
  // Starts behind the leading bar, and each unescaped bar closes the cell before it: "| a\|b | c
  // |" gives "a|b" and "c".
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      const auto first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// The widths decide the number of columns: missing cells are written blank and surplus ones are
// dropped.
std::string table_line(const Cells& cells, const std::vector<std::size_t>& widths) {
  std::string line = "|";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    line += " " + padded(i < cells.size() ? cells[i] : "", widths[i]) + " |";
  }
  return line + "\n";
}

}  // namespace

std::string render_markdown(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(header.size());
  auto widen = [&](const Cells& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], cells[i].size());
    }
  };
  // Widths are taken from the escaped text, since the added backslashes take up room in the
  // printed column too.
  std::vector<Cells> escaped_rows;
  for (const auto& row : rows) {
    Cells& cells = escaped_rows.emplace_back();
    for (const auto& cell : row) cells.push_back(escaped(cell));
  }
  widen(header);
  for (const auto& row : escaped_rows) widen(row);
  std::string out = table_line(header, widths);
  Cells rule;
  for (std::size_t width : widths) rule.push_back(std::string(width, '-'));
  out += table_line(rule, widths);
  for (const auto& row : escaped_rows) out += table_line(row, widths);
  return out;
}

std::string render_table(const std::vector<BenchRow>& rows) {
  std::vector<Cells> cells;
  // This order has to match kTableHeader and the indexes parse_tables reads.
  for (const auto& row : rows) cells.push_back({row.name, row.value, row.reference, row.ratio, row.note});
  return render_markdown(kTableHeader, cells);
}

std::vector<BenchRow> parse_tables(std::string_view output) {
  std::vector<BenchRow> rows;
  enum class At { outside, header, body } at = At::outside;
  std::size_t from = 0;
  // The bound includes the size so that a last line without a newline is read as well; from then
  // ends up past the size and the loop stops.
  while (from <= output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string_view::npos) end = output.size();
    const Cells cells = cells_of(output.substr(from, end - from));
    from = end + 1;
    // Tested first in every state, so a new header starts a new table even directly below another
    // one's rows.
    if (cells == kTableHeader) {
      at = At::header;
    } else if (at == At::header && cells.size() == kTableHeader.size()) {
      at = At::body;  // the rule under the header
    } else if (at == At::body && cells.size() == kTableHeader.size()) {
      rows.push_back(BenchRow{cells[0], cells[1], cells[2], cells[3], cells[4]});
    } else {
      // Anything else ends the table, so later five-cell lines are ignored until the header shows
      // up again.
      at = At::outside;
    }
  }
  return rows;
}

}  // namespace wl::bench
