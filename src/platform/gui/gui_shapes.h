#pragma once
// How much a frame drew, in the units a person would count: shapes, not vertices or draw calls.
#include <cstddef>

#include <imgui.h>

namespace wl::gui {

// The shapes of one frame's output. Each painter primitive is one: a filled or stroked path, a rectangle,
// a circle, an image. Glyphs of one text run count once: a run is a sequence of glyphs in one colour that
// goes on to the right along one line (a wide gap, a new line or another colour starts the next).
// `font_texture` is the atlas texture the glyphs sample.
std::size_t count_shapes(const ImDrawData& data, ImTextureID font_texture);

}  // namespace wl::gui
