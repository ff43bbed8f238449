/*
 * Turns the JSON output of a Google Benchmark program into rows of the report's table, setting our
 * figures beside a reference where there is one. A fixed table maps a program's name to its rows,
 * each with a function that computes it. gbench_rows parses the output, indexes it by benchmark in
 * a Run and calls these functions in table order. They fetch their counters through counters() and
 * Run::counter, whose errors travel back as results and become failed rows, so a known row is
 * listed even when its measurement is missing.
 */
#include "report/gbench_rows.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wl::bench {
namespace {

using json = nlohmann::json;

// The counters of each benchmark of one run, by benchmark name.
class Run {
 public:
  // Without a "benchmarks" array the map stays empty, and each later lookup reports that the
  // benchmark did not run. Entries are copied, so the document need not outlive the Run.
  explicit Run(const json& document) {
    if (!document.contains("benchmarks") || !document["benchmarks"].is_array()) return;
    for (const auto& entry : document["benchmarks"]) {
      if (!entry.contains("name") || !entry["name"].is_string()) continue;
      const auto name = entry["name"].get<std::string>();
      // If two entries share the part before the slash, the later one replaces the earlier.
      benchmarks_[name.substr(0, name.find('/'))] = entry;  // without "/iterations:1" and the like
    }
  }
  Result<double> counter(const std::string& benchmark, const std::string& name) const {
    auto found = benchmarks_.find(benchmark);
    if (found == benchmarks_.end()) return fail(benchmark + " lief nicht");
    const json& entry = found->second;
    // Checked before the counter itself, so numbers left by a benchmark that ended in an error are
    // not used and its own message is passed on.
    if (entry.value("error_occurred", false)) return fail(benchmark + ": " + entry.value("error_message", std::string()));
    if (!entry.contains(name) || !entry[name].is_number()) return fail(benchmark + " ohne " + name);
    return entry[name].get<double>();
  }

 private:
  std::map<std::string, json> benchmarks_;
};

using RowOf = std::function<Result<BenchRow>(const Run&)>;
struct CounterRow {
  const char* name;  // the row's name, also when it failed
  RowOf row;
};

// All named counters, or the first missing one's error.
Result<std::vector<double>> counters(const Run& run, const std::string& benchmark, std::initializer_list<const char*> names) {
  // Values keep the order of `names`; the row functions below pick them by position, so a changed
  // list needs changed indexes.
  std::vector<double> values;
  for (const char* name : names) {
    auto value = run.counter(benchmark, name);
    if (!value) return value.error();
    values.push_back(*value);
  }
  return values;
}

// A dash when the reference is zero or negative; 3 against 2 gives 1.50, and above 1 ours is the
// larger figure.
std::string ratio_of(double ours, double reference) { return reference > 0 ? fixed(ours / reference, 2) : "-"; }

// Built once on first use. std::less<> allows lookups by string_view without making a string.
const std::map<std::string, std::vector<CounterRow>, std::less<>>& counter_rows() {
  static const std::map<std::string, std::vector<CounterRow>, std::less<>> all{
      {"bench_meetrtc",
       {
           {"meeting RTC, two engines on loopback: 12 kB camera unit to the peer's picture, p50 / p99 vs plain UDP",
            [](const Run& run) -> Result<BenchRow> {
              auto ours = counters(run, "UnitToPeerBild", {"p50_us", "p99_us"});
              auto udp = counters(run, "PlainUdpSameBytes", {"p50_us", "p99_us"});
              if (!ours) return ours.error();
              if (!udp) return udp.error();
              // The counters are in microseconds: 2500 becomes 2.500 ms. The ratio in the row
              // compares only the medians.
              auto text = [](const std::vector<double>& v) { return fixed(v[0] / 1000, 3) + " / " + fixed(v[1] / 1000, 3) + " ms"; };
              return BenchRow{"", text(*ours), text(*udp), ratio_of((*ours)[0], (*udp)[0]), "200 units one after the other"};
            }},
           {"meeting RTC, two engines: CPU per datagram, screen + camera + audio both ways vs plain UDP",
            [](const Run& run) -> Result<BenchRow> {
              auto ours = counters(run, "AllMediaBothWaysCpuPerPacket", {"cpu_us_per_packet", "packets_per_s", "mbit_per_s", "cpu_percent"});
              auto udp = counters(run, "PlainUdpSameDatagramsCpuPerPacket", {"cpu_us_per_packet"});
              if (!ours) return ours.error();
              if (!udp) return udp.error();
              return BenchRow{"", fixed((*ours)[0], 2) + " us", fixed((*udp)[0], 2) + " us", ratio_of((*ours)[0], (*udp)[0]),
                              "3 s, " + fixed((*ours)[1], 0) + " datagrams/s, " + fixed((*ours)[2], 1) + " Mbit/s, " +
                                  fixed((*ours)[3], 1) + " % of one core"};
            }},
           {"meeting RTC: CPU per Mbit/s of screen video one way (100 % = one core)",
            [](const Run& run) -> Result<BenchRow> {
              auto ours = counters(run, "ScreenThreeMbitCpu", {"cpu_percent_per_mbit", "mbit_per_s"});
              if (!ours) return ours.error();
              // Nothing to compare with here, hence the dashes for reference and ratio.
              return BenchRow{"", fixed((*ours)[0], 2) + " %", "-", "-", "3 s at " + fixed((*ours)[1], 2) + " Mbit/s"};
            }},
           {"send estimate behind a 1 Mbit/s link, Wendloop to Chromium: settling time vs Chromium's",
            [](const Run& run) -> Result<BenchRow> {
              auto v = counters(run, "EstimatorsBehindOneMegabitBesideChromium",
                                {"ours_settle_s", "chromium_settle_s", "ours_overshoot_bps", "chromium_overshoot_bps",
                                 "ours_last_bps", "chromium_last_bps"});
              if (!v) return v.error();
              // A negative time marks an estimate that did not settle.
              auto settle = [](double s) { return s < 0 ? std::string("not settled") : fixed(s, 1) + " s"; };
              const auto& f = *v;
              // Needs both to have settled, and Chromium's time above zero to divide by: 3 s
              // against 2 s gives 1.50, -1 against 2 a dash.
              return BenchRow{"", settle(f[0]), settle(f[1]), f[0] >= 0 && f[1] > 0 ? fixed(f[0] / f[1], 2) : "-",
                              "12 s limited; overshoot once settled " + fixed(f[2] / 1000, 0) + " / " + fixed(f[3] / 1000, 0) +
                                  " kbit/s, last estimate " + fixed(f[4] / 1000, 0) + " / " + fixed(f[5] / 1000, 0) +
                                  " kbit/s (ours / Chromium's)"};
            }},
       }},
  };
  return all;
}

}  // namespace

bool has_gbench_rows(std::string_view program) { return counter_rows().contains(program); }

std::vector<BenchRow> gbench_rows(std::string_view program, std::string_view json_output) {
  std::vector<BenchRow> rows;
  auto found = counter_rows().find(program);
  if (found == counter_rows().end()) return rows;
  // With exceptions switched off, broken output gives a discarded value instead of a throw.
  const json document = json::parse(json_output, nullptr, false);
  // An empty object takes the place of unreadable output, so the loop still makes each row, all of
  // them failed with one common message.
  const Run run(document.is_discarded() ? json::object() : document);
  for (const CounterRow& wanted : found->second) {
    auto row = wanted.row(run);
    if (!row) {
      rows.push_back(failed_row(wanted.name, document.is_discarded() ? Error{"keine JSON-Ausgabe"} : row.error()));
      continue;
    }
    // The row functions leave the name empty; set here, it is the same whether the row succeeded
    // or failed.
    row->name = wanted.name;
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace wl::bench
