#pragma once
// The cells through which capture threads hand their newest frame and status text to the meeting window,
// and the map that tells the RTC session loop whose track a media id carries. Each access is one short
// lock; a frame nobody took is simply replaced, so a slow reader never builds a queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/guarded.h"
#include "base/text.h"

namespace wl {

// NV12: width x height luma bytes, then width x height / 2 bytes of interleaved U and V.
struct VideoFrame {
  Bytes bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TrackOwner {
  std::uint64_t participant = 0;
  bool screen = false;

  bool operator==(const TrackOwner&) const = default;
};

using FrameSlot = std::shared_ptr<Guarded<std::optional<VideoFrame>>>;
using StatusText = std::shared_ptr<Guarded<std::string>>;
using TrackMap = std::shared_ptr<Guarded<std::unordered_map<std::string, TrackOwner>>>;

FrameSlot new_frame_slot();
StatusText new_status_text();
TrackMap new_track_map();

// The capture thread's side: the newest frame wins.
void put_shared_slot(const FrameSlot& slot, VideoFrame frame);
// The waiting frame, moved out; the slot is left empty.
std::optional<VideoFrame> take_shared_slot(const FrameSlot& slot);

void set_shared_text(const StatusText& text, std::string value);
std::string copy_shared_bytes(const StatusText& text);

// Records or replaces what the track `mid` carries.
void update_shared_peer_map(const TrackMap& map, std::string mid, std::uint64_t participant, bool screen);
std::optional<TrackOwner> look_up_track(const TrackMap& map, std::string_view mid);

}  // namespace wl
