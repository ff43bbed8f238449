/*
 * Turns pictures into GL textures and decodes PNG and SVG data into such pictures. Decoding needs
 * no GL, while making, updating and destroying a texture needs a current context. SVG textures
 * pass through a cache keyed by text and size, which shares ownership with the callers.
 */
#include "platform/gui/gui_texture.h"

#include <GL/gl.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <map>
#include <tuple>

namespace wl::gui {

namespace {

// Keeps GL from reading past the buffer: a 2 x 3 picture must hold exactly 24 bytes. The width is
// widened before multiplying so that the product is not computed in int.
bool consistent(const Picture& picture) {
  return picture.width > 0 && picture.height > 0 &&
         picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4;
}

void upload(const Picture& picture) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               picture.rgba.data());
}

}  // namespace

// Needs a current context that shares the texture's objects.
Texture::~Texture() {
  GLuint id = id_;
  glDeleteTextures(1, &id);
}

// An inconsistent picture leaves the old pixels and size as they were. The texture id stays the
// same in both branches, so ids already handed to ImGui remain valid.
void Texture::update(const Picture& picture) {
  if (!consistent(picture)) return;
  glBindTexture(GL_TEXTURE_2D, id_);
  if (picture.width == width_ && picture.height == height_) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
  } else {
    upload(picture);
    width_ = picture.width;
    height_ = picture.height;
  }
}

Result<std::shared_ptr<Texture>> make_texture(const Picture& picture) {
  if (!consistent(picture)) return fail("Textur: ungueltiges Bild");
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return fail("Textur: kein GL-Kontext");
  glBindTexture(GL_TEXTURE_2D, id);
  // The default minifying filter expects mipmaps, and none are uploaded, so the texture would be
  // incomplete without this.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  upload(picture);
  return std::make_shared<Texture>(id, picture.width, picture.height);
}

// ---- PNG ----

Result<Picture> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return fail("PNG: keine PNG-Datei");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return fail(std::string("PNG: ") + image.message);
  }
  // Makes libpng convert palette, grey and 16-bit images to RGBA bytes. It must be set before
  // PNG_IMAGE_SIZE, which computes from the format.
  image.format = PNG_FORMAT_RGBA;
  // Checked before the buffer is allocated: the largest accepted image, 16384 x 16384, takes 1
  // GiB.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return fail("PNG: unzulaessige Groesse");
  }
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("PNG: " + why);
  }
  return picture;
}

// ---- SVG ----

Result<Picture> rasterize_svg_alpha(std::string_view svg, int width, int height) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return fail("SVG: unzulaessige Groesse");
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    std::string why = error ? error->message : "unlesbar";
    if (error) g_error_free(error);
    return fail("SVG: " + why);
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Stands when drawing fails without giving an error text.
  Result<Picture> result = fail("SVG: nicht darstellbar");
  if (drawn) {
    Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
      // Rows are stepped by cairo's stride, which need not equal width * 4.
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < width; ++x) {
        std::uint8_t* out = &picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        out[0] = out[1] = out[2] = 255;
        // ARGB32 is a native 32-bit value with alpha in the top byte, whatever the byte order:
        // 0x80400000 gives 128. The drawing's own colours are dropped.
        out[3] = static_cast<std::uint8_t>(row[x] >> 24);
      }
    }
    result = std::move(picture);
  } else if (error) {
    result = fail(std::string("SVG: ") + error->message);
  }
  if (error) g_error_free(error);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return result;
}

namespace {

using SvgKey = std::tuple<std::string, int, int>;
std::map<SvgKey, std::shared_ptr<Texture>>& svg_cache() {
  static std::map<SvgKey, std::shared_ptr<Texture>> cache;  // main thread only
  return cache;
}

}  // namespace

// Failures are not stored, so a later call tries again. The same drawing at 16 x 16 and 32 x 32
// gives two entries.
Result<std::shared_ptr<Texture>> svg_alpha_texture(std::string_view svg, int width, int height) {
  SvgKey key{std::string(svg), width, height};
  auto& cache = svg_cache();
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  auto picture = rasterize_svg_alpha(svg, width, height);
  if (!picture) return picture.error();
  auto texture = make_texture(*picture);
  if (!texture) return texture.error();
  cache.emplace(std::move(key), *texture);
  return *texture;
}

// Drops only the cache's share: a texture still held elsewhere lives until its last holder lets
// go.
void clear_svg_cache() { svg_cache().clear(); }

}  // namespace wl::gui
