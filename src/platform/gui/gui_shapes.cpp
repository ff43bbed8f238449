#include "platform/gui/gui_shapes.h"

#include <algorithm>
#include <array>
#include <optional>

namespace wl::gui {

namespace {

// Every primitive reserves its own block of vertices and its indices refer to that block only, so a
// primitive is a maximal stretch of triangles whose vertex ranges overlap. Blocks need not rise in index
// order: layers drawn out of order (a card's fill after its content) are merged index lists over the
// vertices in the order they were made.
struct Piece {
  unsigned first = 0;
  unsigned last = 0;
  unsigned triangles = 0;
};

struct GlyphBox {
  float x0, y0, x1, y1;
  ImU32 colour;
};

// A glyph is a quad over four distinct atlas corners; a plain rectangle samples the white pixel only.
std::optional<GlyphBox> glyph_of(const Piece& piece, const ImDrawVert* vertices, bool font_atlas) {
  if (!font_atlas || piece.last - piece.first != 3 || piece.triangles != 2) return std::nullopt;
  const ImDrawVert* v = vertices + piece.first;
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (v[i].uv.x == v[j].uv.x && v[i].uv.y == v[j].uv.y) return std::nullopt;
    }
  }
  return GlyphBox{v[0].pos.x, v[0].pos.y, v[2].pos.x, v[2].pos.y, v[0].col};
}

class RunTracker {
 public:
  // True when the glyph starts a new run.
  bool starts_run(const GlyphBox& g) {
    const bool continues = open_ && g.colour == colour_ && g.x0 >= last_x0_ && g.x0 - last_x1_ <= 1.5f * height_ &&
                           g.y0 < bottom_ && g.y1 > top_;
    if (!continues) {
      top_ = g.y0;
      bottom_ = g.y1;
      height_ = 0;
    }
    open_ = true;
    colour_ = g.colour;
    last_x0_ = g.x0;
    last_x1_ = g.x1;
    top_ = std::min(top_, g.y0);
    bottom_ = std::max(bottom_, g.y1);
    height_ = std::max(height_, g.y1 - g.y0);
    return !continues;
  }
  void end() { open_ = false; }

 private:
  bool open_ = false;
  ImU32 colour_ = 0;
  float last_x0_ = 0, last_x1_ = 0, top_ = 0, bottom_ = 0, height_ = 0;
};

class ShapeCounter {
 public:
  ShapeCounter(const ImDrawList& list, ImTextureID font_texture) : list_(list), font_texture_(font_texture) {}

  std::size_t count() {
    for (const ImDrawCmd& cmd : list_.CmdBuffer) {
      if (cmd.UserCallback) continue;
      font_atlas_ = cmd.TextureId == font_texture_;
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) add_triangle(cmd, cmd.IdxOffset + i);
      close_piece();
      runs_.end();
    }
    return shapes_;
  }

 private:
  void add_triangle(const ImDrawCmd& cmd, unsigned at) {
    std::array<unsigned, 3> corner{};
    for (unsigned k = 0; k < 3; ++k) corner[k] = cmd.VtxOffset + list_.IdxBuffer[static_cast<int>(at + k)];
    const auto [lo, hi] = std::minmax({corner[0], corner[1], corner[2]});
    if (hi >= static_cast<unsigned>(list_.VtxBuffer.Size)) return;
    if (piece_ && lo <= piece_->last && hi >= piece_->first) {
      piece_->first = std::min(piece_->first, lo);
      piece_->last = std::max(piece_->last, hi);
      ++piece_->triangles;
      return;
    }
    close_piece();
    piece_ = Piece{lo, hi, 1};
  }

  void close_piece() {
    if (!piece_) return;
    if (auto glyph = glyph_of(*piece_, list_.VtxBuffer.Data, font_atlas_)) {
      if (runs_.starts_run(*glyph)) ++shapes_;
    } else {
      runs_.end();
      ++shapes_;
    }
    piece_.reset();
  }

  const ImDrawList& list_;
  ImTextureID font_texture_;
  bool font_atlas_ = false;
  std::optional<Piece> piece_;
  RunTracker runs_;
  std::size_t shapes_ = 0;
};

}  // namespace

std::size_t count_shapes(const ImDrawData& data, ImTextureID font_texture) {
  std::size_t shapes = 0;
  for (int i = 0; i < data.CmdListsCount; ++i) shapes += ShapeCounter(*data.CmdLists[i], font_texture).count();
  return shapes;
}

}  // namespace wl::gui
