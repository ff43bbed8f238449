// CPU per headless frame of the friends page (500 friends and 200 requests beside the empty page) and
// of the devices page with its presence-list update.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/app_test_support.h"
#include "freunde/friends_page.h"
#include "freunde/friends_state.h"

namespace wl {
namespace {

// Times headless frames of one page of a fresh app. The constructor gives the friends state a post
// that answers an empty object and a start_thread that runs nothing, so the book holds just what a
// benchmark puts there. Each benchmark picks its page, fills its data before the loop and then
// times frame() alone.
struct PageBench : test::AppFixtureBase {
  explicit PageBench(Page page) {
    app = make_app();
    FriendsState::start(app->friends, std::nullopt, [] {
      FriendsSetup s;
      s.relay_address = "ws://127.0.0.1:9";
      s.post = [](std::string_view, std::string_view, nlohmann::json) -> Result<nlohmann::json> {
        return nlohmann::json::object();
      };
      s.start_thread = [](std::function<void()>) { return true; };  // no sync loop
      return s;
    });
    app->page = page;
  }
  // Draws a whole frame into one borderless window of fixed size and place, so every iteration has
  // the same layout to do. The name AppFixtureBase::frame needs its qualifier because this method
  // hides the base's member.
  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 780));
    ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_page(*app, AppFixtureBase::frame);
    ImGui::End();
    ImGui::Render();
    AppFixtureBase::frame.next_frame();
  }
  std::unique_ptr<App> app;
};

void BM_FriendsPageEmpty(benchmark::State& state) {
  PageBench bench(Page::Friends);
  for (auto _ : state) bench.frame();
}

void BM_FriendsPageFull(benchmark::State& state) {
  PageBench bench(Page::Friends);
  bench.app->friends->with_book([](Buch& book) {
    for (int i = 0; i < 500; ++i) {
      Freund f;
      f.tnid = std::to_string(400000000 + i);
      f.name = "Freund " + std::to_string(i);
      // True for i = 0, 3, ... 498, so 167 of the 500 friends are online.
      f.online = i % 3 == 0;
      f.geraete = {{f.tnid, "PC", f.online, 0}, {std::to_string(500000000 + i), "Laptop", false, 0}};
      book.freunde.push_back(f);
    }
    for (int i = 0; i < 200; ++i) {
      Anfrage a;
      a.tnid = std::to_string(600000000 + i);
      a.name = "Anfrage " + std::to_string(i);
      a.nachricht = "Hallo, ich bin es!";
      // Odd i come in and even i go out, 100 requests each way.
      a.richtung = i % 2 ? RequestDirection::eingehend : RequestDirection::ausgehend;
      book.anfragen.push_back(a);
    }
  });
  for (auto _ : state) bench.frame();
}

void BM_DevicesPage(benchmark::State& state) {
  PageBench bench(Page::Devices);
  for (int i = 0; i < 200; ++i) bench.app->book.entry(std::to_string(700000000 + i)).name = "PC " + std::to_string(i);
  for (auto _ : state) bench.frame();
}

BENCHMARK(BM_FriendsPageEmpty);
BENCHMARK(BM_FriendsPageFull);
BENCHMARK(BM_DevicesPage);

}  // namespace
}  // namespace wl
