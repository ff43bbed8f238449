#include "session/bench_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace wl::bench {

BenchRow failed_row(std::string name, const Error& error) {
  return BenchRow{std::move(name), "fehlgeschlagen: " + error.text};
}

std::string fixed(double value, int digits) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.*f", digits, value);
  return text.data();
}

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double rank = std::ceil(q * static_cast<double>(samples.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

namespace {

using Cells = std::array<std::string, 5>;

Cells cells_of(const BenchRow& row) { return {row.name, row.value, row.reference, row.ratio, row.note}; }

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string table_line(const Cells& cells, const std::array<std::size_t, 5>& widths) {
  std::string line = "|";
  for (std::size_t i = 0; i < cells.size(); ++i) line += " " + padded(cells[i], widths[i]) + " |";
  return line + "\n";
}

}  // namespace

std::string render_table(const std::vector<BenchRow>& rows) {
  const Cells header{"measurement", "Wendloop", "reference", "ratio", "measured over"};
  std::array<std::size_t, 5> widths{};
  auto widen = [&](const Cells& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  };
  widen(header);
  for (const auto& row : rows) widen(cells_of(row));
  std::string out = table_line(header, widths);
  Cells rule;
  for (std::size_t i = 0; i < rule.size(); ++i) rule[i] = std::string(widths[i], '-');
  out += table_line(rule, widths);
  for (const auto& row : rows) out += table_line(cells_of(row), widths);
  return out;
}

}  // namespace wl::bench
