// The five roles that send media into the room: screen, camera, generated picture, microphone, test tone.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/env.h"
#include "base/text.h"
#include "main/meet_media_client.h"
#include "meetaudio/device_lists.h"
#include "meetaudio/meet_audio_streams.h"
#include "meetschirm/share_geometry.h"
#include "meetvideo/test_pattern.h"
#include "platform/camera/camera.h"

namespace wl {

namespace {

using namespace std::chrono_literals;
// 66 ms is about 15 pictures a second, the rate kPictureRate tells the encoder. The two belong
// together.
constexpr auto kPicturePace = 66ms;
// One tone frame is counted as 20 ms of sound in the printed sums as well, so this pace sends
// sound at the speed at which it plays.
constexpr auto kTonePace = 20ms;
constexpr auto kForcedKeyFrameEvery = 4s;
constexpr std::uint64_t kBurstAfterSeconds = 4;
constexpr std::uint32_t kPictureRate = 15;
constexpr std::uint32_t kScreenRoleBitrate = 3'500'000;
constexpr std::uint32_t kCameraRoleBitrate = 1'500'000;
constexpr std::uint32_t kPatternWidth = 640;
constexpr std::uint32_t kPatternHeight = 360;

using ull = unsigned long long;
const char* yes_no(bool value) { return value ? "true" : "false"; }

// Mean luma per picture and the mean absolute change between two pictures of one size.
struct PictureStats {
  double luma_sum = 0;
  double change_sum = 0;
  std::uint64_t pictures = 0;
  Bytes previous;

  // Uses the luma plane alone, the first width * height bytes of the picture. For example, luma
  // 10, 30 has the mean 20; if 20, 30 follows, its mean is 25 and the change is (10 + 0) / 2 = 5.
  // brightness() then gives 22.5 and motion() gives 5.
  void add(const VideoFrame& frame) {
    const std::size_t luma = static_cast<std::size_t>(frame.width) * frame.height;
    // An empty or cut-off picture is skipped entirely: it is not counted and does not replace the
    // previous one. The test also guards the division and the reads below.
    if (luma == 0 || frame.bytes.size() < luma) return;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < luma; ++i) sum += frame.bytes[i];
    luma_sum += static_cast<double>(sum) / static_cast<double>(luma);
    if (previous.size() == luma) {
      std::uint64_t change = 0;
      // Both bytes are promoted to int before the subtraction, so 10 - 200 is -190 and counts as
      // 190 instead of wrapping.
      for (std::size_t i = 0; i < luma; ++i) change += static_cast<std::uint64_t>(std::abs(frame.bytes[i] - previous[i]));
      change_sum += static_cast<double>(change) / static_cast<double>(luma);
    }
    // Stored even if no comparison took place, so after a change of size the next picture has a
    // partner again.
    previous.assign(frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(luma));
    ++pictures;
  }
  double brightness() const { return pictures == 0 ? 0 : luma_sum / static_cast<double>(pictures); }
  // n pictures have n - 1 steps between them, so ten pictures divide by nine. Fewer than two give
  // 0, which also avoids dividing by zero.
  double motion() const { return pictures < 2 ? 0 : change_sum / static_cast<double>(pictures - 1); }
};

// Counters of the picture roles.
struct SendCounts {
  std::uint64_t used = 0;
  std::uint64_t units = 0;
};

// Encodes one picture and hands the access unit to the session; failures print and skip the picture.
void encode_and_send(MeetingEncoder& encoder, const VideoFrame& frame, const RtcSession& rtc, bool screen,
                     SendCounts& counts) {
  // The encoder was opened for one picture size, so the frames passed in must keep the size that
  // open_picture_role was given.
  auto unit = encode_meeting_frame(encoder, frame.bytes);
  if (!unit) {
    say("KODIER-FEHLER %s\n", unit.error_text().c_str());
    return;
  }
  // The encoder may return nothing for a picture without an error. Such a picture is not counted,
  // so units can be lower than used.
  if (unit->empty()) return;
  ++counts.units;
  if (screen) {
    // The unit is moved into the message and must not be read afterwards.
    send_test_message(rtc, test_message::Screen{std::move(*unit)});
  } else {
    send_test_message(rtc, test_message::Camera{std::move(*unit)});
  }
}

// What every picture role opens before its loop: the encoder for its picture size, the signalling and the media
// session. Each failure prints "<word> FEHLER <stage>: {}".
struct PictureRole {
  MeetingEncoder encoder;
  MediaClient client;
};

// The encoder comes first, so a size it refuses ends the role before the room is joined. Word and
// media_stage just shape the error lines. On success the caller owns encoder, signalling and
// session together; on failure whatever was already open is released on return.
std::optional<PictureRole> open_picture_role(const MeetRoleArgs& args, const char* word, const char* media_stage,
                                             std::uint32_t width, std::uint32_t height, std::uint32_t bitrate) {
  auto encoder = open_meeting_encoder(width, height, kPictureRate, bitrate);
  if (!encoder) {
    say("%s FEHLER Kodierer: %s\n", word, encoder.error_text().c_str());
    return std::nullopt;
  }
  auto signalling = open_role_signalling(args, word);
  if (!signalling) return std::nullopt;
  auto rtc = open_role_media(word, media_stage);
  if (!rtc) return std::nullopt;
  return PictureRole{std::move(*encoder), MediaClient{std::move(*signalling), std::move(*rtc)}};
}

// Stops the media session first, then leaves the room, and waits before the caller returns and the
// handles are destroyed. Counters have to be read before this call if they are to describe the
// running session.
void end_media_role(MediaClient& client, std::chrono::milliseconds pause, const char* last_line) {
  client.rtc.stop_flag->store(true);
  leave(client.signalling);
  std::this_thread::sleep_for(pause);
  say("%s", last_line);
}

}  // namespace

int run_meetschirm(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetschirm", "NativSchirm", 25);
  const auto screens = list_share_screens();
  for (std::size_t i = 0; i < screens.size(); ++i) {
    say("SCHIRM %zu name=%s %ux%u primaer=%s\n", i, screens[i].name.c_str(), screens[i].width, screens[i].height,
        yes_no(screens[i].primary));
  }
  // The fifth argument is a window handle in decimal. If it is missing, unreadable or 0, the role
  // shares monitor 0.
  const std::uint64_t window = args.extra ? parse_duration(*args.extra).value_or(0) : 0;
  const ShareTarget target = window == 0 ? ShareTarget{ShareKind::Monitor, 0} : ShareTarget{ShareKind::Window, window};
  auto share = spawn_screen_share_thread(target);
  if (!share) {
    say("SCHIRMTEST FEHLER Aufnahme: %s\n", share.error_text().c_str());
    return kRoleFailed;
  }
  say("SCHIRM OFFEN %s %ux%u\n", share->description().c_str(), share->output_width(), share->output_height());
  // The share has to be open by now, because the encoder takes its output size from it.
  auto role = open_picture_role(args, "SCHIRMTEST", "RTC", share->output_width(), share->output_height(), kScreenRoleBitrate);
  if (!role) return kRoleFailed;
  // These refer into role, and the hooks below capture them by reference, so role has to outlive
  // the loop.
  MeetingEncoder& encoder = role->encoder;
  MediaClient& client = role->client;

  PictureStats stats;
  SendCounts counts;
  const auto start = RoleClock::now();
  // Starting at start makes the first picture due at once, whereas the first forced key frame
  // waits four seconds.
  auto next_frame = start;
  auto last_key_frame = start;
  MediaRoleHooks hooks;
  hooks.published = {{client.rtc.audio_mid, false}, {client.rtc.camera_mid, false}, {client.rtc.screen_mid, true}};
  hooks.on_answer_applied = [&](const std::string&) {
    // Sent from this hook because the publish message for the screen track has gone out by then;
    // the room hears of the track first and then that the screen is on.
    send_raw(client.signalling, {{"t", "screen"}, {"on", true}});
    say("EREIGNIS Antwort eingespielt, Bildschirm angemeldet\n");
  };
  hooks.on_other_event = [](const MeetEvent& event) {
    if (const auto* e = std::get_if<meet_event::Abgewiesen>(&event)) say("EREIGNIS Abgewiesen: %s\n", e->value.c_str());
    if (const auto* e = std::get_if<meet_event::Fehler>(&event)) {
      say("EREIGNIS Fehler %s: %s\n", e->code.c_str(), e->text.c_str());
    }
    if (const auto* e = std::get_if<meet_event::Getrennt>(&event)) say("EREIGNIS Getrennt: %s\n", e->value.c_str());
  };
  hooks.on_media_event = [](MediaEvent& event) {
    if (std::holds_alternative<media_event::Verbunden>(event)) say("EREIGNIS RTC verbunden\n");
    if (const auto* e = std::get_if<media_event::Status>(&event)) say("EREIGNIS RTC-Fehler: %s\n", e->text.c_str());
  };
  hooks.send_work = [&] {
    const auto now = RoleClock::now();
    if (now < next_frame) return;
    // The due time moves by a fixed step and not to now, so small delays do not add up. After a
    // gap one step is made up per round: when 200 ms late, the next rounds are due straight away
    // until the lag is gone.
    next_frame += kPicturePace;
    auto frame = take_shared_slot(share->cells().frames);
    // Without a new picture this turn is given up and the next try comes one pace later. A picture
    // is not sent twice.
    if (!frame) return;
    stats.add(*frame);
    // A viewer who joins late or has lost data can start decoding only at a key frame, so one is
    // requested after four seconds at the latest, provided new pictures arrive. The request has to
    // come before the encoding below to affect this picture.
    if (now - last_key_frame >= kForcedKeyFrameEvery) {
      encoder.encoder->force_key_frame();
      last_key_frame = now;
    }
    ++counts.used;
    encode_and_send(encoder, *frame, client.rtc, true, counts);
  };
  run_media_client(client, hooks, start, args.seconds);

  // Read while the session is still running, before the capture and the client are stopped.
  const MediaStats media = read_media_stats(client.rtc);
  say("ZAHLEN schirm=%s groesse=%ux%u aufgenommen=%llu verwendet=%llu kodiert=%llu pakete=%llu schirm_gesendet=%llu "
      "bild_empfangen=%llu bytes_raus=%llu helligkeit=%.1f bewegung=%.2f fehler=%s\n",
      share->description().c_str(), share->output_width(), share->output_height(),
      static_cast<ull>(share->cells().frame_count->load()), static_cast<ull>(counts.used),
      static_cast<ull>(encoder.frames), static_cast<ull>(counts.units), static_cast<ull>(media.screen_sent),
      static_cast<ull>(media.video_received), static_cast<ull>(media.bytes_sent), stats.brightness(), stats.motion(),
      copy_shared_bytes(share->cells().status).c_str());
  share->cells().stop->store(true);
  // The screen is reported as off while the client is still in the room. The pause gives this
  // message time before end_media_role stops the session and leaves.
  send_raw(client.signalling, {{"t", "screen"}, {"on", false}});
  std::this_thread::sleep_for(200ms);
  end_media_role(client, 400ms, "SCHIRMTEST FERTIG\n");
  return 0;
}

int run_meetkamera(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetkamera", "NativKamera", 25);
  const auto cameras = list_camera_devices();
  for (std::size_t i = 0; i < cameras.size(); ++i) say("KAMERA %zu name=%s\n", i, cameras[i].name.c_str());
  std::optional<std::string> id = args.extra;
  // An empty argument counts as no camera chosen, so spawn_camera_thread gets no id instead of an
  // empty one.
  if (id && id->empty()) id.reset();
  auto camera = spawn_camera_thread(id);
  if (!camera) {
    say("KAMERATEST FEHLER Kamera: %s\n", camera.error_text().c_str());
    return kRoleFailed;
  }
  say("KAMERA OFFEN name=%s %ux%u\n", camera->name().c_str(), camera->width(), camera->height());
  // Takes the size the opened camera reports, so the camera has to be open before the encoder.
  auto role = open_picture_role(args, "KAMERATEST", "Ton", camera->width(), camera->height(), kCameraRoleBitrate);
  if (!role) return kRoleFailed;
  MeetingEncoder& encoder = role->encoder;
  MediaClient& client = role->client;

  PictureStats stats;
  SendCounts counts;
  const auto start = RoleClock::now();
  auto next_frame = start;
  MediaRoleHooks hooks;
  hooks.published = {{client.rtc.audio_mid, false}, {client.rtc.camera_mid, false}};
  hooks.on_answer_applied = [](const std::string&) { say("EREIGNIS Antwort eingespielt\n"); };
  hooks.on_media_event = [](MediaEvent& event) {
    if (std::holds_alternative<media_event::Verbunden>(event)) say("EREIGNIS Ton verbunden\n");
  };
  // Paced like the screen role: one picture at most per round, and a turn without a new picture is
  // dropped. It requests no key frames of its own and leaves them to the encoder.
  hooks.send_work = [&] {
    const auto now = RoleClock::now();
    if (now < next_frame) return;
    next_frame += kPicturePace;
    auto frame = take_shared_slot(camera->cells().frames);
    if (!frame) return;
    stats.add(*frame);
    ++counts.used;
    encode_and_send(encoder, *frame, client.rtc, false, counts);
  };
  run_media_client(client, hooks, start, args.seconds);

  const MediaStats media = read_media_stats(client.rtc);
  say("ZAHLEN kamera=%s aufgenommen=%llu verwendet=%llu kodiert=%llu pakete=%llu bild_gesendet=%llu "
      "bild_empfangen=%llu bytes_raus=%llu helligkeit=%.1f bewegung=%.2f fehler=%s\n",
      camera->name().c_str(), static_cast<ull>(camera->cells().frame_count->load()), static_cast<ull>(counts.used),
      static_cast<ull>(encoder.frames), static_cast<ull>(counts.units), static_cast<ull>(media.camera_sent),
      static_cast<ull>(media.video_received), static_cast<ull>(media.bytes_sent), stats.brightness(), stats.motion(),
      copy_shared_bytes(camera->cells().status).c_str());
  // The camera is asked to stop after the counters and its status text were printed, so the line
  // above describes the running capture.
  camera->request_stop();
  end_media_role(client, 400ms, "KAMERATEST FERTIG\n");
  return 0;
}

int run_meetbild(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetbild", "NativBild", 25);
  auto role = open_picture_role(args, "BILDTEST", "Ton", kPatternWidth, kPatternHeight, kCameraRoleBitrate);
  if (!role) return kRoleFailed;
  MeetingEncoder& encoder = role->encoder;
  MediaClient& client = role->client;

  // The pattern object lives outside the hook, so its state carries over from one picture to the
  // next.
  TestPattern pattern{kPatternWidth, kPatternHeight, 0};
  SendCounts counts;
  bool connected = false;
  const auto start = RoleClock::now();
  auto next_frame = start;
  MediaRoleHooks hooks;
  hooks.published = {{client.rtc.audio_mid, false}, {client.rtc.camera_mid, false}};
  hooks.on_answer_applied = [](const std::string&) { say("EREIGNIS Antwort eingespielt\n"); };
  hooks.on_other_event = [](const MeetEvent& event) { say("EREIGNIS %s\n", debug_text(event).c_str()); };
  hooks.on_media_event = [&](MediaEvent& event) {
    if (!std::holds_alternative<media_event::Verbunden>(event)) return;
    connected = true;
    say("EREIGNIS Ton verbunden\n");
  };
  hooks.send_work = [&] {
    // A late round makes up the pictures it missed.
    while (RoleClock::now() >= next_frame) {
      // Moved on before the encoding, because both continue statements below return to the loop
      // test. Otherwise a lasting encoder error would keep the loop here for good. If a round
      // comes 150 ms after a due time, the pictures for 0, 66 and 132 ms are made in one go.
      next_frame += kPicturePace;
      const Bytes rgb = next_test_pattern(pattern);
      // The pattern is RGB, so it goes through encode_rgb_frame and not through encode_and_send,
      // which expects the bytes of a captured frame. Empty units are treated the same way there
      // and here.
      auto unit = encode_rgb_frame(encoder, rgb);
      if (!unit) {
        say("KODIER-FEHLER %s\n", unit.error_text().c_str());
        continue;
      }
      if (unit->empty()) continue;
      ++counts.units;
      send_test_message(client.rtc, test_message::Camera{std::move(*unit)});
    }
  };
  run_media_client(client, hooks, start, args.seconds);

  const MediaStats media = read_media_stats(client.rtc);
  // Connected counts as true if either the event was seen or the session's own statistics say so.
  say("ZAHLEN verbunden=%s bilder_kodiert=%llu pakete=%llu bild_gesendet=%llu bild_empfangen=%llu bytes_raus=%llu\n",
      yes_no(connected || media.connected), static_cast<ull>(encoder.frames), static_cast<ull>(counts.units),
      static_cast<ull>(media.camera_sent), static_cast<ull>(media.video_received), static_cast<ull>(media.bytes_sent));
  end_media_role(client, 400ms, "BILDTEST FERTIG\n");
  return 0;
}

namespace {

// Gives ["a", "b"] for two names and [] for none. Quotes inside a name are not escaped, so the
// text is for reading and not for parsing as JSON.
std::string name_list_text(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + names[i] + "\"";
  }
  return text + "]";
}

// Returns the loudest sample as a share of full scale, 0 for an empty frame. Samples are widened
// to int first, because the absolute value of -32768 does not fit 16 bits. -32768 gives exactly
// 1.0 and 16384 gives 0.5.
float frame_peak(const std::vector<std::int16_t>& frame) {
  int peak = 0;
  for (auto sample : frame) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  return static_cast<float>(peak) / 32768.0f;
}

}  // namespace

int run_meetmik(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetmik", "NativMikro", 30);
  const auto devices = list_audio_devices();
  say("MIKROFONE %s\n", name_list_text(devices.inputs).c_str());
  say("LAUTSPRECHER %s\n", name_list_text(devices.outputs).c_str());
  // The devices are opened before signalling, so a computer without usable sound ends the role
  // before it joins the room. No device is named for either direction.
  auto audio = start_meeting_audio(std::nullopt, std::nullopt);
  if (!audio) {
    say("MIKROTEST FEHLER Geraete: %s\n", audio.error_text().c_str());
    return kRoleFailed;
  }
  say("EINGANG %s / AUSGANG %s\n", audio->mic_name.c_str(), audio->speaker_name.c_str());
  auto signalling = open_role_signalling(args, "MIKROTEST");
  if (!signalling) return kRoleFailed;
  auto rtc = open_role_media("MIKROTEST", "Ton");
  if (!rtc) return kRoleFailed;
  MediaClient client{std::move(*signalling), std::move(*rtc)};

  std::uint64_t mic_frames = 0;
  float mic_peak = 0;
  bool connected = false;
  MediaRoleHooks hooks;
  // Sound is the one track announced; the camera track stays unpublished.
  hooks.published = {{client.rtc.audio_mid, false}};
  hooks.on_other_event = [](const MeetEvent& event) { say("EREIGNIS %s\n", debug_text(event).c_str()); };
  hooks.on_media_event = [&](MediaEvent& event) {
    if (std::holds_alternative<media_event::Verbunden>(event)) {
      connected = true;
      say("EREIGNIS Ton verbunden\n");
    } else if (auto* sound = std::get_if<media_event::Ton>(&event)) {
      // The playout queues are shared, so the lock is held while a queue is looked up and filled.
      // Samples go to the end of their peer's own queue, which keeps the order within a peer and
      // does not mix voices here.
      std::lock_guard guard(audio->playout->mutex);
      auto& queue = audio->playout->queues[sound->peer];
      queue.insert(queue.end(), sound->pcm.begin(), sound->pcm.end());
    } else if (const auto* status = std::get_if<media_event::Status>(&event)) {
      say("EREIGNIS Ton-Fehler %s\n", status->text.c_str());
    } else if (const auto* end = std::get_if<media_event::Ende>(&event)) {
      say("EREIGNIS Ton-Ende %s\n", end->text.c_str());
    }
  };
  hooks.send_work = [&] {
    // Takes whatever the microphone has delivered since the last round, so frames do not pile up
    // when a round was slow.
    while (auto frame = audio->frames.try_receive()) {
      ++mic_frames;
      // The peak has to be measured before the next line moves the samples away.
      mic_peak = std::max(mic_peak, frame_peak(*frame));
      send_test_message(client.rtc, test_message::Audio{std::move(*frame)});
    }
  };
  run_media_client(client, hooks, RoleClock::now(), args.seconds);

  const MediaStats media = read_media_stats(client.rtc);
  // mikro_pegel is the loudest sample this microphone delivered during the run, as computed by
  // frame_peak, while pegel_rein comes from the media session.
  say("ZAHLEN verbunden=%s gesendet=%llu empfangen=%llu mikro_rahmen=%llu mikro_pegel=%.3f pegel_rein=%.3f\n",
      yes_no(connected || media.connected), static_cast<ull>(media.audio_sent), static_cast<ull>(media.audio_received),
      static_cast<ull>(mic_frames), static_cast<double>(mic_peak), static_cast<double>(media.peak));
  end_media_role(client, 400ms, "MIKROTEST FERTIG\n");
  return 0;
}

int run_meetton(const Arguments& arguments) {
  const auto args = read_meet_role_args(arguments, "--meetton", "NativTon", 20);
  auto signalling = open_role_signalling(args, "TONTEST");
  if (!signalling) return kRoleFailed;
  auto rtc = open_role_media("TONTEST", "Ton");
  if (!rtc) return kRoleFailed;
  MediaClient client{std::move(*signalling), std::move(*rtc)};
  say("ANGEBOT %zu Zeichen, mid %s\n", client.rtc.offer.size(), client.rtc.audio_mid.c_str());
  // The number of extra tone frames is read from the environment. If it is missing or unreadable
  // it becomes 0, which turns the burst off.
  const auto burst_text = env_text("TN_MEET_BURST");
  const std::uint64_t burst = burst_text ? parse_duration(trimmed(*burst_text)).value_or(0) : 0;

  // One phase variable serves the burst and the paced frames alike, so both draw on the same tone.
  float phase = 0;
  bool connected = false;
  bool burst_done = false;
  float peak_max = 0;
  std::uint32_t queue_max = 0;
  const auto start = RoleClock::now();
  auto next_tone = start;
  MediaRoleHooks hooks;
  hooks.published = {{client.rtc.audio_mid, false}};
  hooks.on_first_welcome = [] { say("EREIGNIS Angebot verschickt\n"); };
  hooks.on_spur = [](const meet_event::Spur& track) {
    say("EREIGNIS Spur %s gehoert zu %llu\n", track.mid.c_str(), static_cast<ull>(track.peer));
  };
  hooks.on_remote_offer = [] { say("EREIGNIS Server-Angebot bekommen\n"); };
  hooks.on_answer_applied = [](const std::string& answer) {
    say("EREIGNIS Antwort eingespielt (%zu Zeichen)\n", answer.size());
  };
  hooks.on_own_answer_sent = [] { say("EREIGNIS eigene Antwort verschickt\n"); };
  hooks.on_other_event = [](const MeetEvent& event) { say("EREIGNIS %s\n", debug_text(event).c_str()); };
  hooks.on_media_event = [&](MediaEvent& event) {
    if (std::holds_alternative<media_event::Verbunden>(event)) {
      connected = true;
      say("EREIGNIS Ton verbunden\n");
    } else if (const auto* picture = std::get_if<media_event::Bild>(&event)) {
      say("EREIGNIS %s von %llu (%zu Bytes, %s%s)\n", picture->bildschirm ? "Bildschirm" : "Bild",
          static_cast<ull>(picture->peer), picture->data.size(), picture->codec.c_str(),
          picture->keyframe ? ", Schluesselbild" : "");
    } else if (const auto* status = std::get_if<media_event::Status>(&event)) {
      say("EREIGNIS Ton-Fehler %s\n", status->text.c_str());
    } else if (const auto* end = std::get_if<media_event::Ende>(&event)) {
      say("EREIGNIS Ton-Ende %s\n", end->text.c_str());
    }
  };
  hooks.send_work = [&] {
    // From second 4 the burst is pushed in at once, ahead of the paced frames, to fill the send
    // queue. burst = 50 means 50 * 20 = 1000 ms of sound in one round. The flag is set even with a
    // burst of 0, so the test is passed a single time.
    if (!burst_done && elapsed_seconds(start) >= kBurstAfterSeconds) {
      burst_done = true;
      if (burst > 0) {
        for (std::uint64_t i = 0; i < burst; ++i) send_test_message(client.rtc, test_message::Audio{test_tone_frame(phase)});
        say("SCHWALL %llu Rahmen auf einmal eingespeist (%llu ms Ton)\n", static_cast<ull>(burst),
            static_cast<ull>(burst * 20));
      }
    }
    // Sends one frame for each 20 ms that have passed, so the average stays at 50 frames a second.
    // A stall of 100 ms is made up with five frames in one round.
    while (RoleClock::now() >= next_tone) {
      next_tone += kTonePace;
      send_test_message(client.rtc, test_message::Audio{test_tone_frame(phase)});
    }
    // The level and the queue length are sampled in each round, after sending, because a single
    // reading at the end would miss a backlog that has already drained. A peak between two rounds
    // can still go unseen.
    const MediaStats media = read_media_stats(client.rtc);
    peak_max = std::max(peak_max, media.peak);
    queue_max = std::max(queue_max, media.audio_queue);
  };
  run_media_client(client, hooks, start, args.seconds);

  const MediaStats media = read_media_stats(client.rtc);
  // ton_stau is the queue length at the end of the run, whereas the STAU line below gives the
  // highest value sampled. pegel_max is likewise the maximum over the rounds.
  say("ZAHLEN verbunden=%s gesendet=%llu empfangen=%llu bild_gesendet=%llu bild_empfangen=%llu bytes_raus=%llu "
      "bytes_rein=%llu pegel_max=%.3f bandbreite=%llu ton_verworfen=%llu ton_stau=%u\n",
      yes_no(connected || media.connected), static_cast<ull>(media.audio_sent), static_cast<ull>(media.audio_received),
      static_cast<ull>(media.camera_sent + media.screen_sent), static_cast<ull>(media.video_received),
      static_cast<ull>(media.bytes_sent), static_cast<ull>(media.bytes_received), static_cast<double>(peak_max),
      static_cast<ull>(media.send_estimate), static_cast<ull>(media.audio_dropped), media.audio_queue);
  // Converts frames to time at 20 ms each, so a highest queue of 50 frames is printed as 1000 ms.
  say("STAU hoechstens %u Rahmen = %u ms Verzoegerung im Sendepuffer\n", queue_max, queue_max * 20);
  end_media_role(client, 500ms, "TONTEST FERTIG\n");
  return 0;
}

}  // namespace wl
