// The devices page's per-frame logic (sorted copy, presence list, groups with the filter) with 200
// entries beside an empty book; and a 2 s text-size drag at 60 frames per second: appearance.json
// written in every changing frame, the fonts rebaked once on release beside a rebake in every
// changing frame. Runs in a temporary data folder of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "app/appearance_page.h"
#include "app/devices_page.h"
#include "app/widgets.h"
#include "partners/book.h"
#include "presence/presence.h"
#include "theme/theme.h"

namespace {

namespace fs = std::filesystem;

struct BenchFolder {
  fs::path root;
  BenchFolder() {
    char pattern[] = "/tmp/wl_bench_devices_XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("TN_CONFIG", root.c_str(), 1);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const BenchFolder& folder() {
  static BenchFolder f;
  return f;
}

wl::Book book_of(int entries) {
  wl::Book book;
  for (int i = 0; i < entries; ++i) {
    wl::Partner p;
    p.id = std::to_string(100000000 + i * 7919);
    p.name = "Gerät " + std::to_string(i);
    p.group = i % 5 == 0 ? "Arbeit" : "";
    p.favorite = i % 17 == 0;
    p.last = static_cast<std::uint64_t>(1'700'000'000 + (i * 37) % 1000);
    book.entries.push_back(p);
  }
  return book;
}

// One frame's logic of the devices page without drawing.
void devices_frame_logic(benchmark::State& state) {
  wl::Book book = book_of(static_cast<int>(state.range(0)));
  wl::PresenceState presence("ws://127.0.0.1:9");
  presence.presence_entries.with([&](wl::PresenceMap& map) {
    for (std::size_t i = 0; i < book.entries.size(); i += 3) map[book.entries[i].id] = wl::Presence{true, "", 1};
  });
  std::string search = wl::normalize_search_text(state.range(1) ? "Gerät 1" : "");
  for (auto _ : state) {
    std::vector<wl::Partner> rows = wl::sorted_partners(book.entries);
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.id);
    wl::set_presence_ids(presence, std::move(ids));
    auto groups = wl::device_groups(rows, search, "", presence);
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(devices_frame_logic)->Args({0, 0})->Args({200, 0})->Args({200, 1})->Unit(benchmark::kMicrosecond);

// 120 frames of a drag that moves the size every frame, then the release frame.
void text_size_drag(benchmark::State& state, bool rebake_every_change) {
  (void)folder();
  std::int64_t writes = 0, rebakes = 0;
  for (auto _ : state) {
    wl::Appearance stored;
    wl::TextSizes in_use = wl::text_sizes_for(stored.scale);
    constexpr int kFrames = 120;
    for (int frame = 0; frame <= kFrames; ++frame) {
      bool held = frame < kFrames;
      wl::Appearance copy = stored;
      if (held) copy.scale = 0.85f + 0.5f * static_cast<float>(frame + 1) / kFrames;
      if (!copy.eq(stored)) {
        wl::save_appearance(stored, nullptr, copy);
        ++writes;
      }
      wl::TextSizes wanted = wl::text_sizes_for(stored.scale);
      bool rebake = rebake_every_change ? !(in_use == wanted) : wl::font_rebake_due(in_use, wanted, held);
      if (rebake) {
        in_use = wanted;
        ++rebakes;
      }
    }
  }
  state.counters["writes_per_drag"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
  state.counters["rebakes_per_drag"] =
      benchmark::Counter(static_cast<double>(rebakes), benchmark::Counter::kAvgIterations);
}
void text_size_drag_rebake_on_release(benchmark::State& state) { text_size_drag(state, false); }
void text_size_drag_rebake_every_change(benchmark::State& state) { text_size_drag(state, true); }
BENCHMARK(text_size_drag_rebake_on_release)->Unit(benchmark::kMillisecond);
BENCHMARK(text_size_drag_rebake_every_change)->Unit(benchmark::kMillisecond);

}  // namespace
