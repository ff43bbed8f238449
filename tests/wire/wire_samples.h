/*
 * Supplies one list of WireMessage values for tests to encode and decode again, each entry a
 * brace-initialised payload struct that converts to WireMessage.
 */
#pragma once
// One message of every kind, with non-default values in every field, for round-trip tests.
#include <vector>

#include "wire/wire_message.h"

namespace wl::test {

inline std::vector<WireMessage> one_of_every_kind() {
  using namespace wire;
  // Some string literals are split because a hex escape takes in every hex digit after it: without
  // the break, \x9F followed by e would be read as one number, and so would \xBC followed by be.
  // The second tile carries no bytes, so the list also covers a zero-length field.
  return {
      ScreenSize{2560, 1440},
      JpegPicture{800, 600, Bytes{0xFF, 0xD8, 0xFF, 0xD9}},
      H264Picture{1920, 1080, true, Bytes{0, 0, 0, 1, 0x67, 0x42}},
      H264Allowed{true},
      TilePicture{1920, 1080, {Tile{0, 0, 64, 64, Bytes{1, 2, 3}}, Tile{64, 128, 32, 16, Bytes{}}}},
      Cursor{-5, 10001, true},
      MouseAbsolute{5000, 10000},
      MouseRelative{-12, 7},
      MouseButton{4, true},
      MouseWheel{-3},
      Key{0x1F600, false, true},
      RawKey{0xA5, true, false},
      SpecialKey{6},
      ClipboardText{"Gr\xC3\xBC\xC3\x9F" "e aus Berlin"},
      SetSessionMode{1},
      MonitorList{1, {Monitor{"DELL U2720Q", 3840, 2160, true}, Monitor{"Bildschirm 2", 1280, 1024, false}}},
      ChooseMonitor{1},
      SetDisplayMode{1600, 900},
      DisplayModeList{{DisplayMode{1920, 1080}, DisplayMode{1280, 720}}},
      FileStart{7, 123456789012ull, "Bericht \xC3\xBC" "ber.pdf"},
      FileData{7, 65536, Bytes{9, 8, 7, 6}},
      FileEnd{7, false, "Abgebrochen"},
      FileAck{7, 65540},
      Candidates{0, {"192.168.1.20:50000", "203.0.113.9:41234"}},
      Reserved24{true, 0xDEADBEEF},
      AudioPacket{42, Bytes(243, 0x5A)},
      KeyFrameRequest{},
      Ping{0x0102030405060708ull},
      Pong{99},
  };
}

}  // namespace wl::test
