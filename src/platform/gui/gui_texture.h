#pragma once
// GL textures for ImGui images. Made while a window of the runner has its context current; every
// window shares the root's GL objects, so a texture made in one window draws in all of them.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"
#include "platform/gui/gui_window.h"

namespace wl::gui {

class Texture {
 public:
  Texture(unsigned id, int width, int height) : id_(id), width_(width), height_(height) {}
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  void* imgui_id() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_)); }
  unsigned gl_id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Replaces the pixels (same size: in place; another size: reallocated).
  void update(const Picture& picture);

 private:
  unsigned id_;
  int width_;
  int height_;
};

// A linear-filtered RGBA texture; an error for an empty or inconsistent picture.
Result<std::shared_ptr<Texture>> make_texture(const Picture& picture);

// A PNG file's bytes as 8-bit RGBA.
Result<Picture> decode_png(std::span<const std::uint8_t> bytes);

// An SVG drawn at that size, kept as coverage: white RGB with the drawing's alpha, so a tint colour
// multiplies it. No GL.
Result<Picture> rasterize_svg_alpha(std::string_view svg, int width, int height);

// The same as a texture, made once per (SVG text, size) and kept until the run ends.
Result<std::shared_ptr<Texture>> svg_alpha_texture(std::string_view svg, int width, int height);

// Drops the cached SVG textures (the runner calls it before its GL context goes away).
void clear_svg_cache();

}  // namespace wl::gui
