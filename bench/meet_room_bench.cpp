// CPU per headless room frame (NewFrame to Render, no GL) for scenes 3 and 5 at 1100 x 720, beside an empty
// frame in the same run; the vertices and draw calls of each scene are reported as counters.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "meetfenster/gallery.h"
#include "meetfenster/room_ui.h"
#include "meetfenster/room_frames.h"

namespace wl {
namespace {

// Stand-in pictures: non-null texture ids, so the picture paths are taken as with real textures.
RoomPictures fake_pictures() {
  RoomPictures pictures;
  MeetPicture camera{reinterpret_cast<void*>(1), 640, 360, nullptr};
  pictures.own_camera = camera;
  for (std::uint64_t peer = 1; peer <= 6; ++peer) pictures.cameras[peer] = camera;
  pictures.screens[1] = MeetPicture{reinterpret_cast<void*>(2), 1920, 1080, nullptr};
  return pictures;
}

void BM_EmptyFrame(benchmark::State& state) {
  test::RoomFrames frames;
  for (auto _ : state) frames.frame([] { return RoomActions{}; });
}
BENCHMARK(BM_EmptyFrame);

void BM_RoomScene(benchmark::State& state) {
  test::RoomFrames frames;
  set_text_recording(false);
  GalleryScene scene = gallery_scene(static_cast<std::size_t>(state.range(0)));
  const RoomPictures pictures = fake_pictures();
  auto draw = [&] { return meeting_room_ui(scene.view, scene.ui, pictures); };
  for (auto _ : state) frames.frame(draw);
  const ImDrawData* data = ImGui::GetDrawData();
  int commands = 0;
  for (int i = 0; i < data->CmdListsCount; ++i) commands += data->CmdLists[i]->CmdBuffer.Size;
  state.counters["vertices"] = data->TotalVtxCount;
  state.counters["draw_calls"] = commands;
}
BENCHMARK(BM_RoomScene)->Arg(3)->Arg(5);

}  // namespace
}  // namespace wl
