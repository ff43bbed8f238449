#pragma once
// What Chromium's fake devices play in tests, made from our own sources, and how a page's pixel row is
// read back: the test pattern as Y4M, the 440 Hz tone as WAV, the bar colours among reported pixels.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "h264/nv12.h"
#include "meetrtc/rtc_peers.h"

namespace wl::test {

// Chromium's fake camera: `frames` of our test pattern as Y4M (4:2:0, BT.601 limited range, 15 fps).
inline void write_pattern_y4m(const std::filesystem::path& path, std::uint32_t frames,
                              std::uint32_t w = MediaFeeder::kWidth, std::uint32_t h = MediaFeeder::kHeight) {
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << w << " H" << h << " F15:1 Ip A1:1 C420jpeg\n";
  TestPattern pattern{w, h, 0};
  Bytes nv12, planes;
  for (std::uint32_t f = 0; f < frames; ++f) {
    rgb_to_nv12(next_test_pattern(pattern), w, h, nv12);
    planes.assign(nv12.begin(), nv12.begin() + w * h);
    for (int plane = 0; plane < 2; ++plane)
      for (std::size_t i = w * h + plane; i < nv12.size(); i += 2) planes.push_back(nv12[i]);
    out << "FRAME\n";
    out.write(reinterpret_cast<const char*>(planes.data()), static_cast<std::streamsize>(planes.size()));
  }
}

inline void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Chromium's fake microphone: two seconds of our tone (440 Hz unless told; a whole number of periods for
// whole-hertz tones, so its loop is seamless) as 48 kHz 16-bit mono WAV.
inline void write_tone_wav(const std::filesystem::path& path, double hz = 440) {
  std::vector<std::int16_t> pcm;
  std::uint64_t phase = 0;
  for (int i = 0; i < 100; ++i) {
    auto frame = tone(phase, hz);
    pcm.insert(pcm.end(), frame.begin(), frame.end());
  }
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size() * 2);
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  put_le(out, 36 + data_bytes, 4);
  out << "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, 48000, 4);
  put_le(out, 48000 * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out << "data";
  put_le(out, data_bytes, 4);
  for (std::int16_t s : pcm) put_le(out, static_cast<std::uint16_t>(s), 2);
}

// How many of the six bar colours appear among the page's pixels ([r, g, b] each).
inline int bar_colours_among(const nlohmann::json& pixels) {
  int found = 0;
  for (unsigned c = 0; c < 6; ++c) {
    const std::uint8_t* want = test_pattern_bar_colour(c);
    for (const auto& p : pixels)
      if (p.size() == 3 && std::abs(p[0].get<int>() - want[0]) < 40 && std::abs(p[1].get<int>() - want[1]) < 40 &&
          std::abs(p[2].get<int>() - want[2]) < 40) {
        ++found;
        break;
      }
  }
  return found;
}

}  // namespace wl::test
