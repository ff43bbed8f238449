#pragma once
// The native window runner of the immediate-mode GUI (GLFW + Dear ImGui).
//
// One GLFW window and one ImGui context per native window, all on the calling (main) thread. Child
// viewports are GLFW windows sharing the root's GL objects (textures) and its font atlas; they are
// drawn inside the root's frame. Input comes from our own GLFW callbacks: each window keeps the
// ordered list of what happened since its last frame, and ImGui gets it one conflicting event per
// frame, so a press and release inside one frame still make a click.
//
//   struct Home : gui::App { void update(gui::Frame& f) override { ... } };
//   auto result = gui::run_native_window(options, gui::Renderer::OpenGl, gui::Acceleration::Preferred,
//                                        [](gui::Frame&) -> Result<std::unique_ptr<gui::App>> { ... });
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct ImGuiContext;
struct ImFont;

namespace wl::gui {

// RGBA bytes, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class Renderer {
  OpenGl,  // GL 3 over GLX
  Gles,    // GLES 3 over EGL: the path that stands where another system has its Direct3D/Vulkan one
};
// The lower-case short name of the Gles renderer, as messages and TN_RENDERER spell it.
inline constexpr std::string_view gles_short_name = "gles";
// The name of the OpenGL context library, a word that marks a graphics failure.
inline constexpr std::string_view gl_context_library_name = "glx";

enum class Acceleration { Preferred, Off };

struct WindowOptions {
  std::string title;
  std::string app_name;  // WM_CLASS
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool visible = true;
  Picture icon;           // empty: none
  std::string ini_path;   // empty: no ini file
};

struct InputEvent {
  enum class Kind {
    KeyDown, KeyUp, Text, PointerMove, ButtonDown, ButtonUp, Wheel, Drop, Focus, CloseRequest, Screenshot,
  };
  Kind kind = Kind::PointerMove;
  unsigned long keysym = 0;  // Key*: the level-0 keysym of the key
  int key = 0;               // Key*: the GLFW key code
  bool repeat = false;       // KeyDown: auto-repeat
  int mods = 0;              // Key*, Button*: GLFW modifier bits
  unsigned codepoint = 0;    // Text
  double x = 0, y = 0;       // PointerMove: window position; Wheel: offsets
  int button = 0;            // Button*
  bool focused = false;      // Focus
  std::vector<std::string> paths;    // Drop
  std::shared_ptr<Picture> picture;  // Screenshot: the window's pixels
};

// GrabOpen and GrabClosed: the open and the closed hand of dragging a picture (drawn by us, X has none).
enum class Cursor { Arrow, Text, Hand, ResizeHorizontal, ResizeVertical, Crosshair, Hidden, GrabOpen, GrabClosed };

struct ViewportOptions {
  std::string title;
  int width = 640;
  int height = 480;
  int min_width = 0;
  int min_height = 0;
  bool floating = false;  // kept above other windows
};

class Frame;

// Text sizes in points at scale 1 (the display's content scale multiplies them).
struct FontSizes {
  float body = 14.0f;
  float heading = 20.0f;
  float small = 11.5f;
  float monospace = 14.0f;
  bool meeting = false;  // also the meeting window's sizes (only windows that draw a meeting need them)
  friend bool operator==(const FontSizes&, const FontSizes&) = default;
};

// Fonts of one scale: "ui" (body size) is the atlas default; "head" is bold at the heading size. Without
// a bold face the regular one stands in; without font files ImGui's own font stands in for all.
struct Fonts {
  ImFont* ui = nullptr;
  ImFont* ui_bold = nullptr;
  ImFont* head = nullptr;
  ImFont* small = nullptr;
  ImFont* monospace = nullptr;
  // The meeting window's text sizes, one font per whole point (regular 9 to 18, bold 14 to 18), in size order.
  std::vector<std::pair<float, ImFont*>> meeting, meeting_bold;
  float scale = 1.0f;
};

// One native window's view of the current frame. Its ImGui context is current while the app draws.
class Frame {
 public:
  virtual ~Frame() = default;
  virtual ImGuiContext* context() = 0;
  // What happened to this window since its last frame, in order.
  virtual const std::vector<InputEvent>& events() const = 0;
  virtual std::uint64_t frame_number() const = 0;
  virtual bool is_root() const = 0;
  virtual bool is_embedded() const = 0;  // a child viewport drawn inside the root window
  virtual float content_scale() const = 0;
  virtual const Fonts& fonts() const = 0;
  // New text sizes: the atlas is baked again before the next frame (never inside one).
  virtual void set_font_sizes(const FontSizes& sizes) = 0;

  // The next frame comes at the latest after this delay (the earliest request wins).
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  virtual bool close_requested() const = 0;  // a close request came in this frame
  virtual void cancel_close() = 0;           // keeps the window open after a close request
  virtual void close() = 0;                  // closes it after this frame (the root: the run ends)
  virtual void set_visible(bool visible) = 0;
  virtual bool visible() const = 0;
  virtual void focus() = 0;
  virtual void set_fullscreen(bool on) = 0;
  // The screen position of the window's inner area in pixels; none when unknown.
  virtual std::optional<std::pair<int, int>> screen_position() const { return std::nullopt; }
  // The window has the keyboard focus.
  virtual bool has_focus() const { return true; }
  // Minimises the window, and brings a minimised one back; nothing for windows that cannot.
  virtual void iconify() {}
  virtual void restore() {}
  virtual void set_cursor(Cursor cursor) = 0;
  // The window's pixels arrive as a Screenshot event in a later frame.
  virtual void request_screenshot() = 0;
  // An immediate child viewport: `draw` runs now, in the child's own context (or embedded in this
  // window's when no second window opens). True while the child stays open; a close request of the
  // child makes it false for that frame unless `draw` cancels it.
  virtual bool show_viewport(const std::string& id, const ViewportOptions& options,
                             const std::function<void(Frame&)>& draw) = 0;
};

class App {
 public:
  virtual ~App() = default;
  virtual void update(Frame& frame) = 0;
};

// Called once the root window exists, with its context current.
using AppCreator = std::function<Result<std::unique_ptr<App>>(Frame& root)>;

// Opens the root window and runs its event loop until the root closes. An error when the GL
// system, the window or the app cannot be created.
Result<void> run_native_window(const WindowOptions& options, Renderer renderer, Acceleration acceleration,
                               const AppCreator& create_app);

// Shows the root window and gives it the focus before its next frame; callable from any thread,
// nothing while no window runs.
void request_root_to_front();

// Asks the window manager for dark or light title bars (_GTK_THEME_VARIANT) on every window of the
// runner, now and for windows opened later.
void set_title_bar_variant(bool dark);

// Runs frames without any window (no GL): for drawing tests and counting shapes.
struct HeadlessOptions {
  int width = 1100;
  int height = 720;
  int frames = 1;
};
Result<void> run_headless(const HeadlessOptions& options, const AppCreator& create_app);

}  // namespace wl::gui
