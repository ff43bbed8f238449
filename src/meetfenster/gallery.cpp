/*
 * Builds fixed, repeatable data for drawing the meeting room without a real meeting. gallery_scene
 * picks a row from a table, has sample_room_view fill the room to match, and then sets the UI
 * state for that scene. make_test_picture paints a checkerboard, which load_test_pictures uploads
 * as textures under the same peer numbers, 1 to 6, that the sample people carry. The pieces fit
 * together by these numbers, so a change to one side has to be followed on the other.
 */
#include "meetfenster/gallery.h"

#include <algorithm>

#include "platform/gui/gui_texture.h"

namespace wl {

const std::array<std::string, 6>& sample_names() {
  static const std::array<std::string, 6> names{"Katrin Vogel", "Jonas Brandt", "Mehmet Yilmaz", "Lena Hoffmann",
                                                "Tobias Krüger", "Sophie Wagner"};
  return names;
}

// Fills the people from n, while chat, typing and device texts stay the same for each n; they read
// names[0] to names[2] even when fewer people are in the room.
RoomView sample_room_view(const std::array<std::string, 6>& names, std::size_t n, bool screen_shared,
                          bool someone_waiting) {
  RoomView v;
  v.room = "482-913-770";
  v.title = "Wochenbesprechung";
  v.path_text = "direkt verbunden";
  v.path_kind = 1;
  v.rate_text = "742 kbit/s";
  // Keeps names[k - 1] inside the array and guarantees at least the user: 0 becomes 1, 9 becomes
  // 6.
  n = std::clamp<std::size_t>(n, 1, 6);
  for (std::size_t k = 1; k <= n; ++k) {
    RoomPerson person;
    person.name = names[k - 1];
    person.peer = k;
    if (k == 1) {
      person.me = 1;
      person.host = 1;
    } else if (k == 2) {
      // Speaking and muted at once on purpose of the data: person_tile lets the muted state win,
      // so this person's tile gets no speaking ring.
      person.tnid = "497628420";
      person.ton_aus = 1;
      person.speaking = 1;
    } else {
      // The remainders spread the states over the rest: person 3 has the camera off, person 4 a
      // raised hand, person 5 is muted, and person 6 has none of these.
      person.ton_aus = (k - 1) % 3 == 1;
      person.bild_aus = (k - 1) % 4 == 2;
      person.hand = (k - 1) % 5 == 3;
    }
    v.people.push_back(person);
  }
  if (someone_waiting) {
    // Peer 90 lies outside the 1 to 6 used for people and pictures, so the waiting guest cannot be
    // mistaken for one of them.
    v.waiting.push_back({90, "Gast am Handy"});
    v.lobby_on = true;
  }
  v.chat = {{"", names[1] + " ist dazugekommen", 0, false},
            {names[1], "Servus, ich sehe euch. Der Ton passt auch.", 2, false},
            {names[0], "Passt. Ich teile gleich den Bildschirm.", 1, true}};
  v.unread = 3;
  v.typing = {names[2]};
  v.info_lines = {"Im Raum 482-913-770 - Server 1.4.2", "Ton verbunden", "Kamera: Integrated Webcam",
                  "Ton: 1204 raus / 3611 rein · Bild: 890 raus / 2670 rein"};
  if (screen_shared) {
    // Peer 1 is the user and also the key under which load_test_pictures stores the screen
    // picture, so the shared screen finds its texture.
    v.screens.push_back({1, names[0]});
    v.sharing = true;
    v.sharer_pointer_known = true;
    v.sharer_pointer = {0.62f, 0.41f};
  }
  v.cameras = {"Integrated Webcam", "Logitech StreamCam"};
  v.mics = {"Mikrofonarray", "Yeti Nano"};
  v.speakers = {"Lautsprecher (Realtek)", "Kopfhoerer"};
  v.camera_running = "Integrated Webcam (1280x720 -> 640x360)";
  v.mic_running = "Mikrofonarray";
  v.speaker_running = "Lautsprecher (Realtek)";
  v.camera_choice = 1;
  v.monitors = {{"Surface Panel", 2496, 1664}, {"Generic PnP Monitor", 2160, 1440}};
  v.host = true;
  v.camera_on = true;
  v.noise_floor = 0.004f;
  v.level = 0.2f;
  v.share_frame = true;
  v.gate_on = true;
  v.gate_passes = true;
  v.gate_strictness = 45;
  v.avatar_look = AvatarLook{0, 0, 1, 2, 0, 0, 0};
  return v;
}

GalleryScene gallery_scene(std::size_t index) {
  struct Row {
    const char* name;
    std::size_t n;
    bool screen, waiting;
  };
  // The row position is the scene index, and the switch below refers to it by number: a row
  // inserted in the middle shifts the cases after it.
  static constexpr Row rows[kGallerySceneCount] = {
      {"allein", 1, false, false},
      {"zu zweit", 2, false, false},
      {"zu viert mit Chat", 4, false, false},
      {"sechs Leute, Liste offen", 6, false, true},
      {"Bildschirm geteilt, Kameras rechts", 4, true, false},
      {"Bildschirm geteilt, Kameras unten", 4, true, false},
      {"Bildschirm allein gross", 4, true, false},
      {"Info-Reiter, schmales Fenster", 5, false, false},
      {"Einstellungen offen", 3, false, false},
      {"Bildschirm hineingezoomt", 3, true, false},
      {"Bildschirm scharf gezoomt", 3, true, false},
      {"Bildschirmauswahl offen", 2, false, false},
  };
  if (index >= kGallerySceneCount) index = 7;
  const Row& row = rows[index];
  GalleryScene scene{sample_room_view(sample_names(), row.n, row.screen, row.waiting), row.name, RoomUiState{}};
  RoomUiState& ui = scene.ui;
  // Scenes 0, 1 and 4 have no case and show the default UI state with just their room data.
  switch (index) {
    case 2: ui.side_open = true, ui.side_tab = 0; break;
    case 3: ui.side_open = true, ui.side_tab = 1; break;
    case 5: ui.side_open = true, ui.side_tab = 0, ui.camera_layout = 1; break;
    case 6: ui.camera_layout = 2; break;
    case 7: ui.side_open = true, ui.side_tab = 2; break;
    case 8: ui.settings_open = true; break;
    case 9: ui.zoom = 2.5f, ui.zoom_center = {0.62f, 0.41f}, ui.anchor = 1; break;
    case 10:
      ui.zoom = 2.5f, ui.zoom_center = {0.67f, 0.46f}, ui.anchor = 2;
      // The region matches the zoom: at 2.5 times, 1 / 2.5 = 0.4 of each side is visible, and 0.47
      // + 0.2 and 0.26 + 0.2 give the zoom centre 0.67, 0.46.
      scene.view.region_active = true;
      scene.view.region_origin = {0.47f, 0.26f};
      scene.view.region_size = {0.4f, 0.4f};
      break;
    case 11: ui.picker_open = true; break;
    default: break;
  }
  return scene;
}

PrejoinState sample_prejoin_state() {
  PrejoinState s;
  s.room = "482-913-770";
  s.title = "Wochenbesprechung";
  // The same name that the user carries in the gallery scenes.
  s.name = sample_names()[0];
  s.mic_names = {"Mikrofonarray", "Yeti Nano"};
  s.camera_names = {"Integrated Webcam", "Logitech StreamCam"};
  s.status_text = "Vorschau läuft";
  s.level = 0.35f;
  s.mic_on = true;
  s.camera_on = true;
  s.devices_loaded = true;
  return s;
}

gui::Picture make_test_picture(int width, int height, std::uint8_t shade) {
  gui::Picture picture;
  // A size of zero or less gives an empty picture, without pixels.
  if (width <= 0 || height <= 0) return picture;
  picture.width = width;
  picture.height = height;
  // Widened before multiplying, so large sizes do not overflow int.
  picture.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
  std::uint8_t* out = picture.rgba.data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, out += 4) {
      // Shade 90 gives squares of (90, 90, 165) and (165, 90, 90). At 640 x 360 that makes 20
      // columns and 11 full rows, with a last row cut to 8 pixels.
      const std::uint8_t s = ((x / 32) + (y / 32)) % 2 == 0 ? shade : std::uint8_t(255 - shade);
      out[0] = s, out[1] = shade, out[2] = std::uint8_t(255 - s), out[3] = 255;
    }
  return picture;
}

Result<RoomPictures> load_test_pictures() {
  auto camera = gui::make_texture(make_test_picture(kTestCameraWidth, kTestCameraHeight, 90));
  if (!camera) return with_label("Testbild", camera.error());
  auto screen = gui::make_texture(make_test_picture(kTestScreenWidth, kTestScreenHeight, 40));
  if (!screen) return with_label("Testbild", screen.error());
  MeetPicture cam{(*camera)->imgui_id(), kTestCameraWidth, kTestCameraHeight, *camera};
  RoomPictures pictures;
  pictures.own_camera = cam;
  // One texture serves the own camera and the six peers; just the map entries are separate.
  for (std::uint64_t peer = 1; peer <= 6; ++peer) pictures.cameras[peer] = cam;
  pictures.screens[1] = MeetPicture{(*screen)->imgui_id(), kTestScreenWidth, kTestScreenHeight, *screen};
  return pictures;
}

}  // namespace wl
