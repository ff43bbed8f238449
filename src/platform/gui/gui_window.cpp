/*
 * Runs an app in native windows, or headless for a fixed number of frames. GLFW callbacks queue
 * events in a NativeWindow, and its next run_frame hands them to ImGui and to the drawing code.
 * The Runner loops over waiting, font rebuilding and the root's frame; child viewports draw nested
 * inside that frame, in their own window or embedded in the parent. Windows share GL objects and,
 * at first, one font atlas, so code that switches contexts must switch back before the outer frame
 * goes on. Teardown runs from app to children to root to GLFW.
 */
#include "platform/gui/gui_window.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/XKBlib.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <optional>
#include <cfloat>
#include <deque>
#include <map>
#include <set>

#include "base/env.h"
#include "platform/gui/gui_fonts.h"
#include "platform/gui/input_feed.h"
#include "platform/gui/gui_shapes.h"
#include "platform/gui/gui_texture.h"

namespace wl::gui {

namespace {

using Clock = std::chrono::steady_clock;

std::string& last_glfw_error() {
  static std::string text;  // main thread only, like every GLFW call
  return text;
}

void note_glfw_error(int, const char* description) { last_glfw_error() = description ? description : "?"; }

// The text is the last error since the GlfwSession began, not necessarily one from the call that
// just failed.
std::string glfw_error_or(const char* fallback) {
  return last_glfw_error().empty() ? std::string(fallback) : last_glfw_error();
}

// LIBGL_ALWAYS_SOFTWARE for one run, put back afterwards.
class SoftwareGl {
 public:
  explicit SoftwareGl(bool on) : on_(on) {
    if (!on_) return;
    // Empty when the variable was not set; the destructor hands that same state back.
    previous_ = env_text("LIBGL_ALWAYS_SOFTWARE");
    env_set("LIBGL_ALWAYS_SOFTWARE", "1");
  }
  ~SoftwareGl() {
    if (on_) env_set("LIBGL_ALWAYS_SOFTWARE", previous_);
  }

 private:
  bool on_;
  std::optional<std::string> previous_;
};

std::map<int, GLFWcursor*>& cursor_cache() {
  static std::map<int, GLFWcursor*> made;  // glfwTerminate destroys them: forgotten with it
  return made;
}

// GLFW for one run: initialised fresh, so a changed GL environment takes effect.
class GlfwSession {
 public:
  GlfwSession() {
    last_glfw_error().clear();
    glfwSetErrorCallback(note_glfw_error);
    ok_ = glfwInit() == GLFW_TRUE;
  }
  ~GlfwSession() {
    if (ok_) glfwTerminate();
    cursor_cache().clear();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Hints persist from one glfwCreateWindow to the next, so all are reset first. Callers must
// therefore set visibility, class name or floating after this call, not before.
void set_context_hints(Renderer renderer) {
  glfwDefaultWindowHints();
  if (renderer == Renderer::Gles) {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_ES_API);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  } else {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_NATIVE_CONTEXT_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  }
}

// Must fit the context asked for in set_context_hints: GLSL 150 belongs to OpenGL 3.2, GLSL 300 es
// to OpenGL ES 3.0.
const char* shader_version(Renderer renderer) { return renderer == Renderer::Gles ? "#version 300 es" : "#version 150"; }

// Tells ImGui at which index of its key array each of its own keys is found, here the GLFW key
// code. The letters are those its text fields use for select all, copy, paste, cut, redo and undo.
void map_keys(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

class Runner;

// Set by any thread, taken by the main thread before a frame.
std::atomic<bool> front_requested{false};
// True only while Runner::run is looping. It is cleared under runner_life before the windows and
// GLFW are torn down.
std::atomic<bool> runner_live{false};
std::mutex runner_life;  // a wake-up never meets GLFW half torn down

// The open native windows and the chosen variant. `dark` is empty until someone chooses, and until
// then the windows keep the desktop's default. The choice outlasts a run, so windows opened later
// get it too.
struct TitleBars {
  std::set<GLFWwindow*> windows;
  std::optional<bool> dark;
};
TitleBars& title_bars() {
  static TitleBars state;  // main thread only
  return state;
}

// Sets the window property from which supporting window managers pick dark or light decorations.
// Without an X11 display or a choice it does nothing.
void apply_title_bar_variant(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  auto& state = title_bars();
  if (!display || !state.dark) return;
  const char* variant = *state.dark ? "dark" : "light";
  XChangeProperty(display, glfwGetX11Window(window), XInternAtom(display, "_GTK_THEME_VARIANT", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(variant), static_cast<int>(std::strlen(variant)));
  // Without the flush the request could sit in Xlib's buffer until the next event call, which may
  // be a long wait away.
  XFlush(display);
}

// One native window: its GLFW window, ImGui context and input.
class NativeWindow final : public Frame {
 public:
  // Takes over both the window and the ImGui context; the destructor destroys them.
  NativeWindow(Runner& runner, GLFWwindow* window, ImGuiContext* context, bool root)
      : runner_(runner), window_(window), context_(context), root_(root) {
    title_bars().windows.insert(window_);
    apply_title_bar_variant(window_);
  }
  ~NativeWindow() override;

  GLFWwindow* glfw() const { return window_; }
  // An event goes two ways: to the feed, which passes it to ImGui, and to the list that events()
  // shows the app. Screenshots and close requests are no input for ImGui and skip the feed. The
  // feed comes first because the move empties the event.
  void arrive(InputEvent event) {
    if (event.kind != InputEvent::Kind::Screenshot && event.kind != InputEvent::Kind::CloseRequest) feed_.push(event);
    arrived_.push_back(std::move(event));
  }
  // The feed can hold input back for a later frame, so an empty arrival list alone does not mean
  // the window is idle.
  bool has_work() const { return !arrived_.empty() || feed_.waiting(); }
  Clock::time_point repaint_at() const { return repaint_at_; }
  bool closing() const { return closing_; }
  void note_scale_change() { scale_changed_ = true; }
  bool take_scale_change() { return std::exchange(scale_changed_, false); }

  // One whole frame of this window; `draw` fills it.
  void run_frame(const std::function<void(Frame&)>& draw);
  // A child that asked for other text sizes than the root bakes them into an atlas of its own, so the
  // root's atlas (and with it every other window) stays as it is.
  void bake_own_fonts();

  // Frame
  ImGuiContext* context() override { return context_; }
  // Valid for the current frame only: run_frame replaces the list when the next one starts.
  const std::vector<InputEvent>& events() const override { return events_; }
  std::uint64_t frame_number() const override { return frame_number_; }
  bool is_root() const override { return root_; }
  bool is_embedded() const override { return false; }
  float content_scale() const override {
    float x = 1, y = 1;
    glfwGetWindowContentScale(window_, &x, &y);
    return x > 0 ? x : 1.0f;
  }
  const Fonts& fonts() const override;
  void set_font_sizes(const FontSizes& sizes) override;
  // The earliest wish wins: after 500 ms and then 100 ms, the window repaints in 100 ms. run_frame
  // clears the wish before drawing, so an animation must ask again in each frame.
  void request_repaint_after(std::chrono::milliseconds delay) override {
    repaint_at_ = std::min(repaint_at_, Clock::now() + delay);
  }
  bool close_requested() const override { return close_requested_; }
  // Clears both flags, so it also takes back an earlier close(). It must be called during the
  // frame that saw the request, because the closing flag is read right after that frame.
  void cancel_close() override { close_requested_ = false; closing_ = false; }
  // Only marks the window. It is destroyed after its frame has finished, so drawing code can go on
  // using the Frame.
  void close() override { closing_ = true; }
  void set_visible(bool on) override {
    if (on) glfwShowWindow(window_);
    else glfwHideWindow(window_);
  }
  bool visible() const override { return glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE; }
  void focus() override { glfwFocusWindow(window_); }
  void iconify() override { glfwIconifyWindow(window_); }
  void restore() override { glfwRestoreWindow(window_); }
  void set_fullscreen(bool on) override;
  std::optional<std::pair<int, int>> screen_position() const override {
    int x = 0, y = 0;
    glfwGetWindowPos(window_, &x, &y);
    return std::pair(x, y);
  }
  bool has_focus() const override { return glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE; }
  void set_cursor(Cursor cursor) override { cursor_ = cursor; }
  // The picture is read at the end of this frame and arrives as a Screenshot event in the window's
  // next one.
  void request_screenshot() override { screenshot_ = true; }
  bool show_viewport(const std::string& id, const ViewportOptions& options,
                     const std::function<void(Frame&)>& draw) override;

 private:
  void prepare_io();
  void take_screenshot();
  void apply_cursor();

  Runner& runner_;
  GLFWwindow* window_;
  ImGuiContext* context_;
  bool root_;
  InputFeed feed_;
  std::vector<InputEvent> arrived_;
  std::vector<InputEvent> events_;
  std::uint64_t frame_number_ = 0;
  // The zero value means that no frame has been drawn yet; prepare_io then assumes a step of 1/60
  // s.
  Clock::time_point last_frame_{};
  Clock::time_point repaint_at_ = Clock::now();
  // Describes the current frame only, while closing_ stays set until cancel_close.
  bool close_requested_ = false;
  bool closing_ = false;
  bool screenshot_ = false;
  bool scale_changed_ = false;
  Cursor cursor_ = Cursor::Arrow;
  Cursor shown_cursor_ = Cursor::Arrow;
  // Position and size before fullscreen, as x, y, width, height.
  int windowed_[4] = {0, 0, 0, 0};
  std::optional<FontSizes> own_sizes_;
  bool own_fonts_dirty_ = false;
  std::unique_ptr<ImFontAtlas> own_atlas_;  // outlives the context that points at it
  Fonts own_fonts_;
};

// A child viewport that could not get a window of its own: an ImGui window inside the parent.
class EmbeddedFrame final : public Frame {
 public:
  // Forwards nearly everything to the parent, which must outlive it. Events, fonts and context are
  // the parent's own, so a font size asked for here changes the parent's text as well.
  explicit EmbeddedFrame(Frame& parent) : parent_(parent) {}
  ImGuiContext* context() override { return parent_.context(); }
  const std::vector<InputEvent>& events() const override { return parent_.events(); }
  std::uint64_t frame_number() const override { return parent_.frame_number(); }
  bool is_root() const override { return false; }
  bool is_embedded() const override { return true; }
  float content_scale() const override { return parent_.content_scale(); }
  const Fonts& fonts() const override { return parent_.fonts(); }
  void set_font_sizes(const FontSizes& sizes) override { parent_.set_font_sizes(sizes); }
  void request_repaint_after(std::chrono::milliseconds delay) override { parent_.request_repaint_after(delay); }
  bool close_requested() const override { return close_requested_; }
  void cancel_close() override { close_requested_ = false; }
  // Noted only; show_viewport removes the frame once the drawing function has returned.
  void close() override { close_requested_ = true; }
  void set_visible(bool) override {}
  bool visible() const override { return true; }
  // Acts on the ImGui window being filled, so it must be called from within the viewport's drawing
  // function.
  void focus() override { ImGui::SetWindowFocus(); }
  void set_fullscreen(bool) override {}
  void set_cursor(Cursor cursor) override { parent_.set_cursor(cursor); }
  void request_screenshot() override { parent_.request_screenshot(); }
  bool show_viewport(const std::string& id, const ViewportOptions& options,
                     const std::function<void(Frame&)>& draw) override {
    return parent_.show_viewport(id, options, draw);
  }
  bool close_requested_ = false;

 private:
  Frame& parent_;
};

// A 16 x 16 hand: '#' outline, '.' fill, anything else transparent.
GLFWcursor* drawn_hand_cursor(bool closed) {
  static const char* open_hand[16] = {
      "      ##        ", "   ## #..###    ", "  #..##..#..#   ", "  #..##..#..# # ",
      "   #..#..#..##.#", "   #..#..#..#..#", " ## #.......#..#", "#..##..........#",
      "#...#.........# ", " #............# ", "  #...........# ", "  #..........#  ",
      "   #.........#  ", "    #.......#   ", "     #......#   ", "     #......#   "};
  static const char* closed_hand[16] = {
      "                ", "                ", "                ", "    ## ## ##    ",
      "   #..#..#..##  ", "   #........#.# ", "    #.........# ", "   ##.........# ",
      "  #...........# ", "  #...........# ", "  #..........#  ", "   #.........#  ",
      "    #.......#   ", "     #......#   ", "     #......#   ", "                "};
  const char** rows = closed ? closed_hand : open_hand;
  unsigned char pixels[16 * 16 * 4] = {};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Four bytes per pixel, row by row: x = 3, y = 2 starts at byte (2 * 16 + 3) * 4 = 140.
      unsigned char* p = &pixels[(y * 16 + x) * 4];
      if (rows[y][x] == '#') p[0] = p[1] = p[2] = 0, p[3] = 255;
      if (rows[y][x] == '.') p[0] = p[1] = p[2] = 255, p[3] = 255;
    }
  GLFWimage image{16, 16, pixels};
  // GLFW copies the pixels before returning, so the local array may go. The hot spot is the middle
  // of the hand.
  return glfwCreateCursor(&image, 8, 8);
}

// Makes each cursor once per GLFW session. A shape that could not be created is remembered as
// null, which glfwSetCursor takes as the default arrow.
GLFWcursor* standard_cursor(Cursor cursor) {
  auto& made = cursor_cache();
  auto found = made.find(static_cast<int>(cursor));
  if (found != made.end()) return found->second;
  if (cursor == Cursor::GrabOpen || cursor == Cursor::GrabClosed)
    return made[static_cast<int>(cursor)] = drawn_hand_cursor(cursor == Cursor::GrabClosed);
  int shape = GLFW_ARROW_CURSOR;
  switch (cursor) {
    case Cursor::Text: shape = GLFW_IBEAM_CURSOR; break;
    case Cursor::Hand: shape = GLFW_HAND_CURSOR; break;
    case Cursor::ResizeHorizontal: shape = GLFW_HRESIZE_CURSOR; break;
    case Cursor::ResizeVertical: shape = GLFW_VRESIZE_CURSOR; break;
    case Cursor::Crosshair: shape = GLFW_CROSSHAIR_CURSOR; break;
    case Cursor::Arrow: case Cursor::Hidden: case Cursor::GrabOpen: case Cursor::GrabClosed: break;
  }
  return made[static_cast<int>(cursor)] = glfwCreateStandardCursor(shape);
}

// Owns the root window, its children, the app and the font atlas they share. Children live in maps
// by viewport id, and shown_children records which of them the current root frame has drawn.
class Runner {
 public:
  Runner(Renderer renderer) : renderer_(renderer) {}
  ~Runner() { shut_down(); }

  Result<void> open_root(const WindowOptions& options);
  Result<void> run(const AppCreator& create_app);

  Renderer renderer() const { return renderer_; }
  ImFontAtlas& atlas() { return atlas_; }
  const Fonts& fonts() const { return fonts_; }
  // Only marks the fonts as outdated. This is called from inside frames, where clearing the atlas
  // would pull the fonts from under text already being laid out; run rebuilds them before the next
  // frame.
  void ask_font_sizes(const FontSizes& sizes) {
    if (sizes == font_sizes_) return;
    font_sizes_ = sizes;
    fonts_dirty_ = true;
  }
  // Creates a child window sharing the root's GL objects; none when the system refuses.
  std::unique_ptr<NativeWindow> open_child(const ViewportOptions& options);
  // Each context's GL backend uploads its own copy of the atlas and writes that id into the shared
  // atlas, or zero when it deletes the copy. This puts the root's id back, which is valid in all
  // windows because they share textures. Before the root's first frame there is no id, and nothing
  // happens.
  void keep_font_texture() {
    if (root_font_texture_) atlas_.SetTexID(root_font_texture_);
  }
  void note_font_texture() { root_font_texture_ = atlas_.TexID; }
  // Children shown in this root frame stay; the others close after it.
  std::map<std::string, std::unique_ptr<NativeWindow>> children;
  std::set<std::string> shown_children;
  std::map<std::string, std::unique_ptr<EmbeddedFrame>> embedded;

 private:
  void install_callbacks(GLFWwindow* window, NativeWindow* native);
  ImGuiContext* new_context(bool with_ini_file);
  void rebuild_fonts();
  void wait_for_next_frame();
  void close_unshown_children();
  void shut_down();

  Renderer renderer_;
  ImFontAtlas atlas_;
  Fonts fonts_;
  FontSizes font_sizes_;
  bool fonts_dirty_ = false;
  ImTextureID root_font_texture_ = nullptr;
  std::string ini_path_;
  std::unique_ptr<NativeWindow> root_;
  std::unique_ptr<App> app_;
  friend class NativeWindow;
};

NativeWindow::~NativeWindow() {
  if (context_) {
    // The backend must delete its GL objects in this window's context. What was current before is
    // remembered and restored, because a child can be destroyed while its parent's frame is still
    // being drawn. If this window itself was current, nothing is current afterwards.
    GLFWwindow* previous = glfwGetCurrentContext();
    ImGuiContext* previous_context = ImGui::GetCurrentContext();
    glfwMakeContextCurrent(window_);
    ImGui::SetCurrentContext(context_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_context == context_ ? nullptr : previous_context);
    glfwMakeContextCurrent(previous == window_ ? nullptr : previous);
    // The backend's shutdown has just reset the texture id in the atlas, which the remaining
    // windows may still use.
    if (previous_context && previous_context != context_) runner_.keep_font_texture();
  }
  // Forgotten before it is destroyed, so a change of title bar variant cannot reach a dead window.
  title_bars().windows.erase(window_);
  if (window_) glfwDestroyWindow(window_);
}

// A child shows the root's fonts until its own atlas has been baked, even if it has already asked
// for other sizes.
const Fonts& NativeWindow::fonts() const { return own_atlas_ ? own_fonts_ : runner_.fonts(); }

void NativeWindow::set_font_sizes(const FontSizes& sizes) {
  // Drawing has cleared the repaint time, so without this the new sizes would wait for the next
  // input.
  repaint_at_ = Clock::now();
  if (root_) {
    runner_.ask_font_sizes(sizes);
    return;
  }
  if (own_sizes_ == sizes) return;
  own_sizes_ = sizes;
  own_fonts_dirty_ = true;
}

void NativeWindow::bake_own_fonts() {
  // The scale flag is taken even without an own atlas. An own atlas exists only after an earlier
  // bake, so own_sizes_ is set whenever the code below reads it.
  const bool rescaled = take_scale_change() && own_atlas_;
  if (!std::exchange(own_fonts_dirty_, false) && !rescaled) return;
  ImGui_ImplOpenGL3_DestroyFontsTexture();  // this context's copy, whichever atlas it showed
  // Deleting the copy cleared the id in the atlas this context was showing, which on the first
  // bake is the shared one.
  runner_.keep_font_texture();
  if (!own_atlas_) own_atlas_ = std::make_unique<ImFontAtlas>();
  own_fonts_ = build_fonts(*own_atlas_, *own_sizes_, content_scale());
  // Must come before the upload below, which reads whichever atlas the context points at.
  ImGui::GetIO().Fonts = own_atlas_.get();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

// Having a monitor is what makes a GLFW window fullscreen. The windowed place is saved on the way
// in, because GLFW wants it back on the way out. Without a monitor or video mode the window stays
// as it is.
void NativeWindow::set_fullscreen(bool on) {
  bool now = glfwGetWindowMonitor(window_) != nullptr;
  if (on == now) return;
  if (on) {
    glfwGetWindowPos(window_, &windowed_[0], &windowed_[1]);
    glfwGetWindowSize(window_, &windowed_[2], &windowed_[3]);
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (mode) glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
  } else {
    glfwSetWindowMonitor(window_, nullptr, windowed_[0], windowed_[1], windowed_[2], windowed_[3], GLFW_DONT_CARE);
  }
}

void NativeWindow::prepare_io() {
  ImGuiIO& io = ImGui::GetIO();
  int w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowSize(window_, &w, &h);
  glfwGetFramebufferSize(window_, &fw, &fh);
  io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
  // An 800-wide window with a 1600-wide framebuffer gives a scale of 2. A window without area
  // keeps the old scale, which avoids dividing by zero.
  if (w > 0 && h > 0) io.DisplayFramebufferScale = ImVec2(static_cast<float>(fw) / w, static_cast<float>(fh) / h);
  auto now = Clock::now();
  float dt = last_frame_ == Clock::time_point{} ? 1.0f / 60 : std::chrono::duration<float>(now - last_frame_).count();
  // ImGui asserts on a step that is not positive, and two frames can fall on the same clock
  // reading.
  io.DeltaTime = dt > 0 ? dt : 1e-4f;
  last_frame_ = now;
  feed_.apply(io);
}

void NativeWindow::run_frame(const std::function<void(Frame&)>& draw) {
  glfwMakeContextCurrent(window_);
  ImGui::SetCurrentContext(context_);
  // Events are taken before drawing, so what this frame produces itself, such as a screenshot,
  // waits for the next one.
  events_ = std::move(arrived_);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  arrived_.clear();
  close_requested_ = std::any_of(events_.begin(), events_.end(),
                                 [](const InputEvent& e) { return e.kind == InputEvent::Kind::CloseRequest; });
  // A request closes the window by default, and the drawing code must call cancel_close to keep
  // it. The old value is kept so that an earlier close() is not lost.
  closing_ = closing_ || close_requested_;
  // Means no repaint is wanted. It is reset before drawing so that wishes made during this frame
  // count.
  repaint_at_ = Clock::time_point::max();
  prepare_io();
  ImGui_ImplOpenGL3_NewFrame();
  // Sits between the two NewFrame calls: the backend's has by now made the texture that gets
  // replaced, and ImGui's needs a finished atlas and locks it until the frame ends.
  if (!root_) bake_own_fonts();
  // A child's first backend frame has just written the id of its own copy into the shared atlas.
  runner_.keep_font_texture();
  ImGui::NewFrame();
  ++frame_number_;
  draw(*this);
  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  glViewport(0, 0, fw, fh);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwMakeContextCurrent(window_);  // a child frame inside draw made its own window current
  ImGui::SetCurrentContext(context_);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  // Read before the swap, after which the back buffer's content is undefined.
  if (screenshot_) take_screenshot();
  glfwSwapBuffers(window_);
  apply_cursor();
  // Input held back by the feed needs another frame at once, even if no new event comes.
  if (feed_.waiting()) repaint_at_ = Clock::now();
}

void NativeWindow::take_screenshot() {
  screenshot_ = false;
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  auto picture = std::make_shared<Picture>();
  picture->width = fw;
  picture->height = fh;
  picture->rgba.resize(static_cast<std::size_t>(fw) * fh * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, picture->rgba.data());
  std::size_t row = static_cast<std::size_t>(fw) * 4;
  // GL delivers the bottom row first, so rows are swapped in pairs: with five rows 0 trades with 4
  // and 1 with 3, while row 2 stays.
  for (int y = 0; y < fh / 2; ++y) {
    std::swap_ranges(picture->rgba.begin() + y * row, picture->rgba.begin() + (y + 1) * row,
                     picture->rgba.begin() + (fh - 1 - y) * row);
  }
  InputEvent event;
  event.kind = InputEvent::Kind::Screenshot;
  event.picture = std::move(picture);
  arrived_.push_back(std::move(event));
  repaint_at_ = Clock::now();
}

// ImGui's wish beats the app's, except that its plain arrow leaves the app's choice in place. The
// choice lasts one frame, so the drawing code has to repeat set_cursor as long as it wants that
// shape.
void NativeWindow::apply_cursor() {
  Cursor wanted = cursor_;
  switch (ImGui::GetMouseCursor()) {
    case ImGuiMouseCursor_TextInput: wanted = Cursor::Text; break;
    case ImGuiMouseCursor_Hand: wanted = Cursor::Hand; break;
    case ImGuiMouseCursor_ResizeEW: wanted = Cursor::ResizeHorizontal; break;
    case ImGuiMouseCursor_ResizeNS: wanted = Cursor::ResizeVertical; break;
    case ImGuiMouseCursor_None: wanted = Cursor::Hidden; break;
    default: break;
  }
  cursor_ = Cursor::Arrow;
  if (wanted == shown_cursor_) return;
  glfwSetInputMode(window_, GLFW_CURSOR, wanted == Cursor::Hidden ? GLFW_CURSOR_HIDDEN : GLFW_CURSOR_NORMAL);
  if (wanted != Cursor::Hidden) glfwSetCursor(window_, standard_cursor(wanted));
  shown_cursor_ = wanted;
}

bool NativeWindow::show_viewport(const std::string& id, const ViewportOptions& options,
                                 const std::function<void(Frame&)>& draw) {
  // Keeps the viewport alive: close_unshown_children removes whatever was not marked during the
  // root frame.
  runner_.shown_children.insert(id);
  auto child = runner_.children.find(id);
  // A viewport that once had to be embedded stays so until it is closed or left out, so a refusing
  // system is not asked for a window in every frame.
  if (child == runner_.children.end() && !runner_.embedded.count(id)) {
    if (auto made = runner_.open_child(options)) child = runner_.children.emplace(id, std::move(made)).first;
    else runner_.embedded.emplace(id, std::make_unique<EmbeddedFrame>(*this));
  }
  if (child != runner_.children.end()) {
    NativeWindow& window = *child->second;
    // A whole frame of the child, nested in this window's unfinished one. It leaves the child's
    // contexts current, so both are switched back below.
    window.run_frame(draw);
    bool open = !window.closing();
    glfwMakeContextCurrent(window_);
    ImGui::SetCurrentContext(context_);
    // Erased only after the switch, so the child's destructor finds this window current and
    // returns to it.
    if (!open) runner_.children.erase(child);
    return open;
  }
  EmbeddedFrame& frame = *runner_.embedded.at(id);
  bool open = true;
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(options.width), static_cast<float>(options.height)),
                           ImGuiCond_FirstUseEver);
  // Begin is false while the window is collapsed, and the drawing is then skipped; End is needed
  // either way.
  if (ImGui::Begin(options.title.c_str(), &open)) draw(frame);
  ImGui::End();
  // ImGui clears `open` when the title bar's close button is pressed, which counts the same as a
  // close() from the drawing code.
  if (!open) frame.close_requested_ = true;
  if (frame.close_requested_) {
    runner_.embedded.erase(id);
    return false;
  }
  return true;
}

NativeWindow* native_of(GLFWwindow* window) { return static_cast<NativeWindow*>(glfwGetWindowUserPointer(window)); }

// The logical key: level 0 of the active group, so a German layout's z and y land where they are printed.
unsigned long level0_keysym(int scancode) {
  Display* display = glfwGetX11Display();
  // An X keycode fits in one byte, and a larger value would be cut to another key by the cast
  // below. Zero means no keysym.
  if (!display || scancode <= 0 || scancode > 255) return 0;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) state.group = 0;
  return XkbKeycodeToKeysym(display, static_cast<KeyCode>(scancode), state.group, 0);
}

// The callbacks reach the NativeWindow through the raw user pointer, so it must keep its address
// as long as the window lives. They run inside the main thread's GLFW event calls and mostly just
// queue, leaving the handling to the next frame.
void Runner::install_callbacks(GLFWwindow* window, NativeWindow* native) {
  glfwSetWindowUserPointer(window, native);
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    InputEvent e;
    // A held key arrives as further KeyDown events with `repeat` set.
    e.kind = action == GLFW_RELEASE ? InputEvent::Kind::KeyUp : InputEvent::Kind::KeyDown;
    e.repeat = action == GLFW_REPEAT;
    e.key = key;
    e.mods = mods;
    e.keysym = level0_keysym(scancode);
    native_of(w)->arrive(std::move(e));
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned codepoint) {
    InputEvent e;
    e.kind = InputEvent::Kind::Text;
    e.codepoint = codepoint;
    native_of(w)->arrive(std::move(e));
  });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    InputEvent e;
    e.kind = InputEvent::Kind::PointerMove;
    e.x = x;
    e.y = y;
    native_of(w)->arrive(std::move(e));
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    InputEvent e;
    e.kind = action == GLFW_PRESS ? InputEvent::Kind::ButtonDown : InputEvent::Kind::ButtonUp;
    e.button = button;
    e.mods = mods;
    native_of(w)->arrive(std::move(e));
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double dx, double dy) {
    InputEvent e;
    e.kind = InputEvent::Kind::Wheel;
    e.x = dx;
    e.y = dy;
    native_of(w)->arrive(std::move(e));
  });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    InputEvent e;
    e.kind = InputEvent::Kind::Drop;
    // GLFW frees the paths when the callback returns, so they are copied into the event.
    for (int i = 0; i < count; ++i) e.paths.emplace_back(paths[i]);
    native_of(w)->arrive(std::move(e));
  });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    InputEvent e;
    e.kind = InputEvent::Kind::Focus;
    e.focused = focused == GLFW_TRUE;
    native_of(w)->arrive(std::move(e));
  });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) {
    glfwSetWindowShouldClose(w, GLFW_FALSE);  // the frame decides
    InputEvent e;
    e.kind = InputEvent::Kind::CloseRequest;
    native_of(w)->arrive(std::move(e));
  });
  // Only noted here; fonts are rebaked between frames, when the right contexts are current.
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { native_of(w)->note_scale_change(); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { native_of(w)->request_repaint_after({}); });
}

// Only the root keeps an ini file; ImGui holds on to the path's characters, which ini_path_ owns.
ImGuiContext* Runner::new_context(bool with_ini_file) {
  // A context that is given an atlas does not own it, so destroying one window leaves the fonts of
  // the others intact.
  ImGuiContext* context = ImGui::CreateContext(&atlas_);
  // The settings below go to the current ImGui context and the backend uses the current GL
  // context. Callers therefore make the GL window current first, and restore the ImGui context
  // themselves if a frame is open.
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = with_ini_file && !ini_path_.empty() ? ini_path_.c_str() : nullptr;
  io.BackendPlatformName = "wendloop-glfw";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  map_keys(io);
  // The X11 CLIPBOARD selection through GLFW, which serves requests from its event loop.
  io.SetClipboardTextFn = [](void*, const char* text) { glfwSetClipboardString(nullptr, text); };
  io.GetClipboardTextFn = [](void*) -> const char* { return glfwGetClipboardString(nullptr); };
  ImGui::StyleColorsDark();
  ImGui_ImplOpenGL3_Init(shader_version(renderer_));
  return context;
}

Result<void> Runner::open_root(const WindowOptions& options) {
  set_context_hints(renderer_);
  glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
  if (!options.app_name.empty()) {
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name.c_str());
  }
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!window) return fail("Fenster konnte nicht erstellt werden: " + glfw_error_or("unbekannter Fehler"));
  glfwSetWindowSizeLimits(window, options.min_width > 0 ? options.min_width : GLFW_DONT_CARE,
                          options.min_height > 0 ? options.min_height : GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (!options.icon.rgba.empty()) {
    // The cast only satisfies GLFWimage's non-const field: GLFW copies the pixels and does not
    // write to them.
    GLFWimage icon{options.icon.width, options.icon.height, const_cast<unsigned char*>(options.icon.rgba.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);  // frames are paced by repaint requests, not by the display
  float scale = 1, unused = 1;
  glfwGetWindowContentScale(window, &scale, &unused);
  fonts_ = build_fonts(atlas_, font_sizes_, scale);
  // Stored before new_context, which hands ImGui a pointer into this string.
  ini_path_ = options.ini_path;
  ImGuiContext* context = new_context(true);
  root_ = std::make_unique<NativeWindow>(*this, window, context, true);
  install_callbacks(window, root_.get());
  return {};
}

std::unique_ptr<NativeWindow> Runner::open_child(const ViewportOptions& options) {
  set_context_hints(renderer_);
  glfwWindowHint(GLFW_FLOATING, options.floating ? GLFW_TRUE : GLFW_FALSE);
  GLFWwindow* window =
      glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, root_->glfw());
  // Hints persist, so the floating wish is taken back at once.
  glfwWindowHint(GLFW_FLOATING, GLFW_FALSE);
  if (!window) return nullptr;
  glfwSetWindowSizeLimits(window, options.min_width > 0 ? options.min_width : GLFW_DONT_CARE,
                          options.min_height > 0 ? options.min_height : GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  // A parent's frame is open at this point. Its ImGui context is put back after the new one has
  // been set up, or the rest of that frame would land in the child.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = new_context(false);
  auto native = std::make_unique<NativeWindow>(*this, window, context, false);
  install_callbacks(window, native.get());
  ImGui::SetCurrentContext(previous);
  glfwMakeContextCurrent(root_->glfw());
  return native;
}

// Runs between frames only, because clearing the atlas invalidates the font pointers in use.
// Children on the shared atlas pick up the new texture id through keep_font_texture; children with
// an own atlas are not touched.
void Runner::rebuild_fonts() {
  glfwMakeContextCurrent(root_->glfw());
  ImGui::SetCurrentContext(root_->context());
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  fonts_ = build_fonts(atlas_, font_sizes_, root_->content_scale());
  ImGui_ImplOpenGL3_CreateFontsTexture();
  note_font_texture();
}

void Runner::wait_for_next_frame() {
  auto due = root_->repaint_at();
  // Children are drawn only inside a root frame, so a child's events or repaint time must wake the
  // root. With the root idle and a child due in 200 ms, the wait lasts at most 0.2 s.
  for (auto& [id, child] : children) {
    if (child->has_work()) due = Clock::now();
    due = std::min(due, child->repaint_at());
  }
  if (root_->has_work()) due = Clock::now();
  auto now = Clock::now();
  if (due <= now) {
    // Events are fetched even when a frame is overdue; otherwise steady repainting would starve
    // the input.
    glfwPollEvents();
  } else if (due == Clock::time_point::max()) {
    // Nobody wants a repaint, so the thread sleeps until an event comes, including the empty one
    // from request_root_to_front.
    glfwWaitEvents();
  } else {
    glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
  }
}

void Runner::close_unshown_children() {
  // Erasing yields the next element, so the loop must not advance on its own in that case.
  for (auto it = children.begin(); it != children.end();) {
    it = shown_children.count(it->first) ? std::next(it) : children.erase(it);
  }
  for (auto it = embedded.begin(); it != embedded.end();) {
    it = shown_children.count(it->first) ? std::next(it) : embedded.erase(it);
  }
  // Each root frame collects its marks afresh.
  shown_children.clear();
}

Result<void> Runner::run(const AppCreator& create_app) {
  // The root's first frame makes its font texture; the app is created inside it, context current.
  Result<void> created;
  bool first = true;
  while (true) {
    if (!first) wait_for_next_frame();
    if (root_->take_scale_change() || std::exchange(fonts_dirty_, false)) rebuild_fonts();
    if (front_requested.exchange(false)) {
      // In this order because a hidden or iconified window cannot take the focus.
      root_->set_visible(true);
      if (glfwGetWindowAttrib(root_->glfw(), GLFW_ICONIFIED)) glfwRestoreWindow(root_->glfw());
      root_->focus();
    }
    root_->run_frame([&](Frame& frame) {
      if (first) {
        note_font_texture();
        auto app = create_app(frame);
        if (!app) {
          created = app.error();
          // The frame still ends normally, since ImGui needs its Render; the loop then returns the
          // stored error.
          frame.close();
          return;
        }
        app_ = std::move(*app);
      }
      app_->update(frame);
    });
    first = false;
    // Done before the checks below, so viewports left out of the final frame also close.
    close_unshown_children();
    if (!created) return created;
    if (root_->closing()) return {};
  }
}

void Runner::shut_down() {
  // Also covers a run whose root window never opened.
  if (!root_) return;
  glfwMakeContextCurrent(root_->glfw());
  ImGui::SetCurrentContext(root_->context());
  app_.reset();  // its textures go while their context is current
  // Children go while the root still exists: their destructors use the runner's atlas, and the
  // root's GL objects are shared with them.
  children.clear();
  embedded.clear();
  // The children's destructors switch contexts, and the cached textures need one to be deleted in.
  glfwMakeContextCurrent(root_->glfw());
  clear_svg_cache();
  root_.reset();
}

}  // namespace

// Callable from any thread. The flag is set before the wake-up, so the loop finds it when it comes
// out of its wait. Holding the lock keeps GLFW running for the length of the call.
void request_root_to_front() {
  front_requested = true;
  std::lock_guard lock(runner_life);
  if (runner_live) glfwPostEmptyEvent();
}

// Changes all open windows at once and is remembered for those opened later.
void set_title_bar_variant(bool dark) {
  title_bars().dark = dark;
  for (GLFWwindow* window : title_bars().windows) apply_title_bar_variant(window);
}

Result<void> run_native_window(const WindowOptions& options, Renderer renderer, Acceleration acceleration,
                               const AppCreator& create_app) {
  // Stands before the GLFW session so that the GL driver sees the variable when it loads.
  // Destruction runs in reverse, so the variable is put back only after GLFW has ended.
  SoftwareGl software(acceleration == Acceleration::Off);
  GlfwSession glfw;
  // The renderer leads the text: three attempts' errors stand side by side in one message.
  std::string label = renderer == Renderer::Gles ? "GLES 3" : "OpenGL 3";
  if (!glfw.ok()) return fail(label + ": Grafik-Initialisierung fehlgeschlagen: " + glfw_error_or("GLFW startet nicht"));
  Result<void> result;
  {
    // The inner block destroys the runner, and with it all windows, before the GLFW session ends.
    Runner runner(renderer);
    result = runner.open_root(options);
    if (result) {
      // A request left over from before this run is dropped.
      front_requested = false;
      runner_live = true;
      result = runner.run(create_app);
      // Waits for a wake-up that is just being posted; later callers see false and leave GLFW
      // alone.
      std::lock_guard lock(runner_life);
      runner_live = false;
    }
  }
  if (!result) return with_label(label, result.error());
  return result;
}

// ---- headless ----

namespace {

// Satisfies the Frame interface without a window: no events, a scale of 1, and window operations
// that do nothing. It counts as the root even while it draws a viewport.
class HeadlessFrame final : public Frame {
 public:
  explicit HeadlessFrame(ImGuiContext* context) : context_(context) {}
  ImGuiContext* context() override { return context_; }
  const std::vector<InputEvent>& events() const override { return events_; }
  std::uint64_t frame_number() const override { return frame_number_; }
  bool is_root() const override { return true; }
  bool is_embedded() const override { return false; }
  float content_scale() const override { return 1.0f; }
  const Fonts& fonts() const override { return fonts_; }
  // Only noted, because the fonts are in use during the frame; the next render bakes them.
  void set_font_sizes(const FontSizes& sizes) override {
    if (sizes != font_sizes_) wanted_sizes_ = sizes;
  }
  void request_repaint_after(std::chrono::milliseconds) override {}
  bool close_requested() const override { return false; }
  void cancel_close() override {}
  void close() override { closed_ = true; }
  void set_visible(bool) override {}
  bool visible() const override { return false; }
  void focus() override {}
  void set_fullscreen(bool) override {}
  void set_cursor(Cursor) override {}
  void request_screenshot() override {}
  // Viewports become ImGui windows in the same frame, drawn with this very object, so a close()
  // from inside one ends the whole run.
  bool show_viewport(const std::string&, const ViewportOptions& options,
                     const std::function<void(Frame&)>& draw) override {
    bool open = true;
    if (ImGui::Begin(options.title.c_str(), &open)) draw(*this);
    ImGui::End();
    return open;
  }

  // Bakes the atlas for the sizes a frame asked for (between frames, never inside one).
  void bake_fonts(ImFontAtlas& atlas) {
    // The first call bakes even without a wish, since no font exists yet.
    if (!wanted_sizes_ && fonts_.ui) return;
    if (wanted_sizes_) font_sizes_ = *std::exchange(wanted_sizes_, std::nullopt);
    fonts_ = build_fonts(atlas, font_sizes_, 1.0f);
  }

  std::uint64_t frame_number_ = 0;
  bool closed_ = false;

 private:
  ImGuiContext* context_;
  Fonts fonts_;
  FontSizes font_sizes_;
  std::optional<FontSizes> wanted_sizes_;
  std::vector<InputEvent> events_;
};

}  // namespace

// The order of the members matters. The atlas comes before the context that uses it, and
// `previous` is read before CreateContext, which makes the new context current when there was
// none.
struct HeadlessScreen::Parts {
  ImFontAtlas atlas;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext(&atlas);
  HeadlessFrame frame{context};
};

HeadlessScreen::HeadlessScreen() : parts_(std::make_unique<Parts>()) {
  ImGui::SetCurrentContext(parts_->context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  // A fixed step, so that animations do not depend on how fast the frames run.
  io.DeltaTime = 1.0f / 60;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // large meshes stay whole
  parts_->frame.bake_fonts(parts_->atlas);
}

// The context goes in the body, before the members, so the atlas is still alive while ImGui shuts
// down.
HeadlessScreen::~HeadlessScreen() {
  ImGui::DestroyContext(parts_->context);
  ImGui::SetCurrentContext(parts_->previous);
}

Frame& HeadlessScreen::frame() { return parts_->frame; }

std::size_t HeadlessScreen::render(int width, int height, const std::function<void(Frame&)>& draw) {
  ImGui::SetCurrentContext(parts_->context);
  // Before NewFrame, because the atlas is locked during a frame. Sizes asked for in one render
  // therefore show in the next.
  parts_->frame.bake_fonts(parts_->atlas);
  ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  ImGui::NewFrame();
  ++parts_->frame.frame_number_;
  draw(parts_->frame);
  ImGui::Render();
  // No GL backend sets a texture here, so TexID has its initial value, and commands that draw from
  // the atlas carry that same value.
  return count_shapes(*ImGui::GetDrawData(), parts_->atlas.TexID);
}

Result<void> run_headless(const HeadlessOptions& options, const AppCreator& create_app) {
  HeadlessScreen screen;
  std::unique_ptr<App> app;
  Result<void> result;
  const auto& frame = static_cast<const HeadlessFrame&>(screen.frame());
  // Stops early when the app closes or could not be created. With zero frames the app is never
  // created and the result is a success.
  for (int i = 0; i < options.frames && !frame.closed_ && result; ++i) {
    screen.render(options.width, options.height, [&](Frame& f) {
      if (!app) {
        auto made = create_app(f);
        if (!made) {
          result = made.error();
          return;
        }
        app = std::move(*made);
      }
      app->update(f);
    });
  }
  // The app goes first, while the screen's ImGui context still exists.
  app.reset();
  return result;
}

}  // namespace wl::gui
