/*
 * Creates the shared cells and does each read or write inside one call on the guard, handing
 * values in and out by move or copy so that no reference to guarded data leaves the lock.
 */
#include "meetvideo/frame_cells.h"

namespace wl {

FrameSlot new_frame_slot() { return std::make_shared<Guarded<std::optional<VideoFrame>>>(); }
StatusText new_status_text() { return std::make_shared<Guarded<std::string>>(); }
TrackMap new_track_map() { return std::make_shared<Guarded<std::unordered_map<std::string, TrackOwner>>>(); }

void put_shared_slot(const FrameSlot& slot, VideoFrame frame) { slot->set(std::move(frame)); }

// One exchange rather than a read and a clear, between which a newly put frame could be lost.
std::optional<VideoFrame> take_shared_slot(const FrameSlot& slot) { return slot->exchange(std::nullopt); }

void set_shared_text(const StatusText& text, std::string value) { text->set(std::move(value)); }

std::string copy_shared_bytes(const StatusText& text) { return text->get(); }

// A media id seen before gets the new owner, where a plain insert would keep the old one.
void update_shared_peer_map(const TrackMap& map, std::string mid, std::uint64_t participant, bool screen) {
  map->with([&](std::unordered_map<std::string, TrackOwner>& tracks) {
    tracks.insert_or_assign(std::move(mid), TrackOwner{participant, screen});
  });
}

std::optional<TrackOwner> look_up_track(const TrackMap& map, std::string_view mid) {
  const auto& shared = *map;
  return shared.with([&](const std::unordered_map<std::string, TrackOwner>& tracks) -> std::optional<TrackOwner> {
    const auto found = tracks.find(std::string(mid));
    if (found == tracks.end()) return std::nullopt;
    // Returned as a copy, because another thread may replace the entry once the lock is released.
    return found->second;
  });
}

}  // namespace wl
