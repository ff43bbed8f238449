/*
 * Scales, crops and converts pictures on the GPU by drawing them through small shaders, then
 * copies results back to memory. GpuTexture::create and upload bring pixels in,
 * GpuVideoProcessor::create builds programs and output textures for one fixed size, blit or
 * blit_to draws, and read_back collects what blit left in the own output. GL work runs under a
 * GpuDevice::Current, which nests, so these methods can call one another. Bindings stay behind in
 * the shared context, so an operation binds again what it relies on. GL errors are gathered by
 * gl_error at the end of an operation, not after single calls.
 */
#include <GLES3/gl3.h>

#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_device.h"

namespace wl {
namespace {

// Returns an empty string when no error is pending, else the first code. The loop empties what
// remains, so that an old error is not blamed on the next operation that asks.
std::string gl_error(const char* what) {
  GLenum code = glGetError();
  if (code == GL_NO_ERROR) return {};
  while (glGetError() != GL_NO_ERROR) {
  }
  char text[80];
  std::snprintf(text, sizeof text, "%s: GL-Fehler %#x", what, code);
  return text;
}

// internal is the sized format for glTexStorage2D, format the matching client layout for
// glTexSubImage2D; the two must agree or the upload is rejected.
struct FormatInfo {
  GLenum internal;
  GLenum format;
  std::uint32_t bytes;
};

FormatInfo format_info(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8: return {GL_R8, GL_RED, 1};
    case TextureFormat::Rg8: return {GL_RG8, GL_RG, 2};
    default: return {GL_RGBA8, GL_RGBA, 4};
  }
}

// One triangle covers the whole viewport without a vertex buffer: vertex ids 0, 1, 2 give p =
// (0,0), (2,0), (0,2), so positions (-1,-1), (3,-1), (-1,3), and the parts outside are clipped.
// Inside the viewport p runs from 0 to 1, which maps exactly onto u_source. Row 0 of the input
// lands in row 0 of the target, and glReadPixels starts there too, so no flip is needed. #version
// has to stay on the very first line of the string.
constexpr const char* vertex_source = R"(#version 300 es
uniform vec4 u_source;  // x, y, width, height of the input region, in texture coordinates
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = u_source.xy + p * u_source.zw;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The input holds B, G, R, A bytes uploaded as RGBA: red is the sample's blue channel.
constexpr const char* fragment_common = R"(#version 300 es
precision highp float;
uniform sampler2D u_input;
uniform vec2 u_half;  // half an output pixel in texture coordinates
in vec2 v_uv;
out vec4 o_color;
vec3 rgb_at(vec2 uv) { vec4 s = texture(u_input, uv); return vec3(s.b, s.g, s.r); }
)";

constexpr const char* fragment_rgb = R"(
void main() { o_color = vec4(rgb_at(v_uv), 1.0); }
)";

// BT.601, studio range 16..235 (luma) and 16..240 (chroma).
constexpr const char* fragment_luma = R"(
void main() { o_color = vec4((16.0 + dot(rgb_at(v_uv), vec3(65.481, 128.553, 24.966))) / 255.0, 0.0, 0.0, 1.0); }
)";

// One chroma pixel covers 2x2 output pixels and its centre is the corner they share, so steps of
// u_half reach the four pixel centres, whose colours are averaged. For 960 output pixels over the
// full input, chroma pixel 0 is centred at 1/960, and the steps of 0.5/960 give 0.5/960 and
// 1.5/960, the centres of pixels 0 and 1. The weights of each row sum to 0, so grey and white
// yield 128; pure blue gives u = 128 + 112 = 240.
constexpr const char* fragment_chroma = R"(
void main() {
  vec3 c = 0.25 * (rgb_at(v_uv + vec2(-u_half.x, -u_half.y)) + rgb_at(v_uv + vec2(u_half.x, -u_half.y)) +
                   rgb_at(v_uv + vec2(-u_half.x, u_half.y)) + rgb_at(v_uv + vec2(u_half.x, u_half.y)));
  float u = 128.0 + dot(c, vec3(-37.797, -74.203, 112.0));
  float v = 128.0 + dot(c, vec3(112.0, -93.786, -18.214));
  o_color = vec4(u / 255.0, v / 255.0, 0.0, 1.0);
}
)";

// Needs a current context. The caller owns the returned shader; on failure it is deleted here and
// the compiler's log, cut to 511 characters, becomes the error text.
Result<GLuint> compile(GLenum kind, const std::string& source) {
  GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    return fail(std::string("Shader: ") + log);
  }
  return shader;
}

Result<GLuint> link_program(const char* fragment_body) {
  auto vs = compile(GL_VERTEX_SHADER, vertex_source);
  if (!vs) return vs.error();
  // The common part comes first because it carries the #version line; the body only adds main().
  auto fs = compile(GL_FRAGMENT_SHADER, std::string(fragment_common) + fragment_body);
  if (!fs) {
    glDeleteShader(*vs);
    return fs.error();
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  glLinkProgram(program);
  // Deleting an attached shader only marks it: GL frees it together with the program, so the
  // program alone is left to own.
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program);
    return fail("Shader-Programm laesst sich nicht binden");
  }
  return program;
}

// Reads a bound colour attachment as packed rows of `channels` bytes per pixel.
void read_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(width) * height * channels);
  // The default alignment of 4 would pad rows: a 5 pixel wide one-channel row would take 8 bytes
  // and run past the packed buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  GLint format = 0, type = 0;
  glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
  glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
  GLenum wanted = channels == 1 ? GL_RED : channels == 2 ? GL_RG : GL_RGBA;
  // For these normalised targets OpenGL ES guarantees RGBA with unsigned bytes plus one pair
  // chosen by the driver. One or two channels are read directly only if that pair happens to
  // match; otherwise the pixels are read as RGBA and the surplus channels dropped below.
  if (channels == 4 || (static_cast<GLenum>(format) == wanted && type == GL_UNSIGNED_BYTE)) {
    glReadPixels(0, 0, width, height, wanted, GL_UNSIGNED_BYTE, out.data());
    return;
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) out[i * channels + c] = rgba[i * 4 + c];
  }
}

}  // namespace

Result<std::unique_ptr<GpuTexture>> GpuTexture::create(std::shared_ptr<GpuDevice> device, std::uint32_t width,
                                                       std::uint32_t height, TextureFormat format) {
  GpuDevice::Current current(*device);
  if (!current.ok()) return fail("CreateTexture2D: Kontext nicht nutzbar");
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // Zero sizes are refused here as well, which also keeps a GpuVideoProcessor from existing with
  // an output size of 0, by which render() divides.
  if (width == 0 || height == 0 || width > static_cast<std::uint32_t>(max_size) ||
      height > static_cast<std::uint32_t>(max_size)) {
    return fail("CreateTexture2D: " + std::to_string(width) + "x" + std::to_string(height) + " zu gross");
  }
  // From here on the destructor deletes the GL texture on an early return.
  std::unique_ptr<GpuTexture> texture(new GpuTexture());
  texture->device_ = std::move(device);
  texture->width_ = width;
  texture->height_ = height;
  texture->format_ = format;
  glGenTextures(1, &texture->id_);
  if (texture->id_ == 0) return fail("keine Textur");
  glBindTexture(GL_TEXTURE_2D, texture->id_);
  // Immutable storage with a single level: size and format are fixed for the texture's life, and
  // upload() only replaces contents.
  glTexStorage2D(GL_TEXTURE_2D, 1, format_info(format).internal, width, height);
  // Linear filtering does the actual scaling by blending neighbouring texels. Clamping keeps
  // samples at the border from blending in the opposite edge, which the default repeat mode would
  // do.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (auto error = gl_error("CreateTexture2D"); !error.empty()) return fail(error);
  return texture;
}

GpuTexture::~GpuTexture() {
  // An id of 0 means create() stopped before GL gave out a name. Otherwise the shared device_
  // keeps the context alive until the texture is deleted.
  if (id_ == 0) return;
  GpuDevice::Current current(*device_);
  glDeleteTextures(1, &id_);
}

// rows must hold width x height x bytes per pixel, without padding; x and y count from the first
// uploaded row and column.
Status GpuTexture::upload(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                          const std::uint8_t* rows) {
  GpuDevice::Current current(*device_);
  if (!current.ok()) return fail("Upload: Kontext nicht nutzbar");
  if (x + width > width_ || y + height > height_) return fail("Upload: Bereich ausserhalb der Textur");
  glBindTexture(GL_TEXTURE_2D, id_);
  // Packed rows again: with the default of 4, GL would look for the second row of a 5 byte wide R8
  // region at byte 8 instead of 5.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  FormatInfo info = format_info(format_);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, info.format, GL_UNSIGNED_BYTE, rows);
  if (auto error = gl_error("Upload"); !error.empty()) return fail(error);
  return {};
}

Result<std::unique_ptr<GpuVideoProcessor>> GpuVideoProcessor::create(std::shared_ptr<GpuDevice> device,
                                                                     std::uint32_t in_width, std::uint32_t in_height,
                                                                     std::uint32_t out_width, std::uint32_t out_height,
                                                                     bool nv12) {
  GpuDevice::Current current(*device);
  if (!current.ok()) return fail("kein Video-Context: Kontext nicht nutzbar");
  // Each early return below destroys p, whose destructor skips the objects that are still 0 or
  // null; device_ is set first because the destructor needs it.
  std::unique_ptr<GpuVideoProcessor> p(new GpuVideoProcessor());
  p->device_ = device;
  p->in_width_ = in_width;
  p->in_height_ = in_height;
  p->out_width_ = out_width;
  p->out_height_ = out_height;
  p->nv12_ = nv12;
  auto main_program = link_program(nv12 ? fragment_luma : fragment_rgb);
  if (!main_program) return fail("CreateVideoProcessor: " + main_program.error_text());
  p->program_main_ = *main_program;
  if (nv12) {
    auto chroma_program = link_program(fragment_chroma);
    if (!chroma_program) return fail("CreateVideoProcessor: " + chroma_program.error_text());
    p->program_chroma_ = *chroma_program;
  }
  glGenFramebuffers(1, &p->framebuffer_);
  glGenVertexArrays(1, &p->vertex_array_);
  auto output = GpuTexture::create(device, out_width, out_height, nv12 ? TextureFormat::R8 : TextureFormat::Rgba8);
  if (!output) return output.error();
  p->output_ = std::move(*output);
  if (nv12) {
    // Rounded up so that an odd last column or row still gets a chroma pixel: 5x3 gives 3x2.
    auto chroma = GpuTexture::create(device, (out_width + 1) / 2, (out_height + 1) / 2, TextureFormat::Rg8);
    if (!chroma) return chroma.error();
    p->output_chroma_ = std::move(*chroma);
  }
  if (auto error = gl_error("CreateVideoProcessor"); !error.empty()) return fail(error);
  return p;
}

GpuVideoProcessor::~GpuVideoProcessor() {
  if (!device_) return;
  GpuDevice::Current current(*device_);
  // The textures go first, inside the Current held here; their own destructors nest in it.
  output_.reset();
  output_chroma_.reset();
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
  if (program_main_) glDeleteProgram(program_main_);
  if (program_chroma_) glDeleteProgram(program_chroma_);
}

// first receives RGB or luma, second chroma or is null. A region needs left <= right and top <=
// bottom, as the differences are unsigned.
Status GpuVideoProcessor::render(const GpuTexture& input, std::optional<SourceRegion> region, GpuTexture& first,
                                 GpuTexture* second) {
  GpuDevice::Current current(*device_);
  if (!current.ok()) return fail("Kontext nicht nutzbar");
  SourceRegion r = region.value_or(SourceRegion{0, 0, in_width_, in_height_});
  float iw = static_cast<float>(input.width()), ih = static_cast<float>(input.height());
  // Pixels become texture coordinates by dividing by the real texture size, not in_width_. In a
  // 1920 wide input, left 480 and right 1440 give start 0.25 and width 0.5. With 960 output pixels
  // half[0] is 0.5 * 0.5 / 960, here half an input texel.
  float source[4] = {r.left / iw, r.top / ih, (r.right - r.left) / iw, (r.bottom - r.top) / ih};
  float half[2] = {0.5f * source[2] / out_width_, 0.5f * source[3] / out_height_};
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // Holds no attributes, since the shader derives positions from gl_VertexID.
  glBindVertexArray(vertex_array_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input.id());
  // The context is shared, so blending left on by another user would mix the result with old
  // target contents.
  glDisable(GL_BLEND);
  auto pass = [&](GLuint program, GpuTexture& target) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id(), 0);
    // The viewport follows the target, so the chroma pass spreads the same source region over half
    // the pixels.
    glViewport(0, 0, target.width(), target.height());
    glUseProgram(program);
    glUniform4fv(glGetUniformLocation(program, "u_source"), 1, source);
    // Only the chroma shader uses u_half. Where the linker dropped it the location is -1, which GL
    // ignores silently.
    glUniform2fv(glGetUniformLocation(program, "u_half"), 1, half);
    glUniform1i(glGetUniformLocation(program, "u_input"), 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  };
  pass(program_main_, first);
  if (second) pass(program_chroma_, *second);
  if (auto error = gl_error("VideoProcessorBlt"); !error.empty()) return fail(error);
  return {};
}

Status GpuVideoProcessor::blit(const GpuTexture& input, std::optional<SourceRegion> region) {
  return render(input, region, *output_, output_chroma_.get());
}

Status GpuVideoProcessor::blit_to(const GpuTexture& input, std::optional<SourceRegion> region, GpuTexture& luma,
                                  GpuTexture& chroma) {
  // Must come before the size check: without NV12 output_chroma_ is null.
  if (!nv12_) return fail("VideoProcessorBlt: kein NV12-Ausgang");
  if (luma.width() != out_width_ || luma.height() != out_height_ || chroma.width() != output_chroma_->width() ||
      chroma.height() != output_chroma_->height()) {
    return fail("VideoProcessorBlt: Zieltexturen passen nicht");
  }
  return render(input, region, luma, &chroma);
}

Status GpuVideoProcessor::read_back(std::vector<std::uint8_t>& out) {
  GpuDevice::Current current(*device_);
  if (!current.ok()) return fail("Map: Kontext nicht nutzbar");
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // Attached anew because the framebuffer still holds the target of the last pass, which may be
  // chroma or a texture given to blit_to().
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_->id(), 0);
  const std::size_t w = out_width_, h = out_height_;
  if (!nv12_) {
    std::vector<std::uint8_t> rgba;
    read_pixels(out_width_, out_height_, 4, rgba);
    out.resize(w * h * 3);
    for (std::size_t i = 0; i < w * h; ++i) std::memcpy(&out[i * 3], &rgba[i * 4], 3);
  } else {
    std::vector<std::uint8_t> luma, chroma;
    read_pixels(out_width_, out_height_, 1, luma);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_chroma_->id(), 0);
    const std::size_t cw = output_chroma_->width(), ch = output_chroma_->height();
    read_pixels(cw, ch, 2, chroma);
    // 128 is neutral chroma, kept by any byte the copy does not reach. For 4x2 this makes 8 luma
    // and 4 chroma bytes. With an odd width cw * 2 is w + 1, and the min below keeps a row from
    // spilling into the next.
    out.assign(w * h + (w * h) / 2, 128);
    std::memcpy(out.data(), luma.data(), w * h);
    for (std::size_t row = 0; row < h / 2 && row < ch; ++row) {
      std::memcpy(&out[w * h + row * w], &chroma[row * cw * 2], std::min(w, cw * 2));
    }
  }
  if (auto error = gl_error("Map"); !error.empty()) return fail(error);
  return {};
}

}  // namespace wl
