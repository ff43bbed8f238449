/*
 * Runs a system tray icon on its own X connection. A loop drains X events, asks the driver once a
 * second for its state, shows a due tooltip, sends waiting balloons and then sleeps on the X
 * socket and a wake descriptor. Stop requests and balloons come in through the control object,
 * which sets a flag or fills a locked queue and then wakes the loop. The icon is made when a tray
 * manager is found, dropped when that manager goes and rebuilt when a new one announces itself. A
 * hidden receiver window carries the class name by which another process finds it and asks for the
 * window to be shown.
 */
#include "platform/tray/x_tray.h"

// Ours before Xlib's: its macro Status would turn our result type into int.
#include "platform/tray/notifications.h"
#include "platform/tray/x_popup.h"
#include "platform/xconnection/x_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>


namespace wl::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto refresh_interval = std::chrono::seconds(1);
constexpr auto tooltip_delay = std::chrono::milliseconds(500);
constexpr long dock_request = 0;
constexpr long begin_message = 1;
constexpr long message_timeout_ms = 10000;
constexpr int default_icon_size = 22;
// Shared by the receiver's class hint and the search in broadcast_show_window; both sides must
// match or show requests find no window.
constexpr const char* tray_class = "TarnovelleTray";
constexpr const char* tray_title = "Tarnovelle Tray";
constexpr const char* show_message = "TarnovelleShowWindow";

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

void ignore_protocol_errors() {
  static std::once_flag once;
  // Xlib's default handler ends the process on a protocol error, such as a request for a tray
  // window that has just gone. The handler is process-wide, so it covers other X connections too.
  std::call_once(once, [] { XSetErrorHandler(ignore_x_errors); });
}

struct Atoms {
  Atom selection, opcode, message_data, manager, visual, xembed_info, show, net_wm_name, utf8;
  explicit Atoms(Display* d, int screen) {
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    selection = XInternAtom(d, name.c_str(), False);
    opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    message_data = XInternAtom(d, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    manager = XInternAtom(d, "MANAGER", False);
    visual = XInternAtom(d, "_NET_SYSTEM_TRAY_VISUAL", False);
    xembed_info = XInternAtom(d, "_XEMBED_INFO", False);
    show = XInternAtom(d, show_message, False);
    net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
  }
};

void set_class_and_title(Display* d, Window window, const char* title) {
  XClassHint hint;
  std::string name = tray_class;
  hint.res_name = name.data();
  hint.res_class = name.data();
  XSetClassHint(d, window, &hint);
  XStoreName(d, window, title);
}

// ARGB visuals expect colours already scaled by alpha; adding 127 rounds to the nearest value. For
// 0x80ff0000 red is (255 * 128 + 127) / 255 = 128, giving 0x80800000.
std::uint32_t premultiplied(std::uint32_t argb) {
  std::uint32_t a = argb >> 24;
  auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (scale((argb >> 16) & 0xff) << 16) | (scale((argb >> 8) & 0xff) << 8) | scale(argb & 0xff);
}

// The visual the tray asks for, when it is a 32-bit one with an alpha channel.
std::optional<XVisualInfo> tray_argb_visual(Display* d, int screen, Window manager, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, manager, property, 0, 1, False, XA_VISUALID, &type, &format, &count, &rest, &data) !=
          Success ||
      !data)
    return std::nullopt;
  // Xlib returns format 32 data as an array of unsigned long even where long has 64 bits, hence
  // this cast.
  VisualID id = count == 1 && format == 32 ? static_cast<VisualID>(*reinterpret_cast<unsigned long*>(data)) : 0;
  XFree(data);
  if (id == 0) return std::nullopt;
  XVisualInfo wanted{};
  wanted.visualid = id;
  wanted.screen = screen;
  int found = 0;
  XVisualInfo* list = XGetVisualInfo(d, VisualIDMask | VisualScreenMask, &wanted, &found);
  if (!list) return std::nullopt;
  XVisualInfo info = list[0];
  XFree(list);
  if (info.depth != 32) return std::nullopt;
  return info;
}

class TrayLoop {
 public:
  TrayLoop(Display* d, bool shape, TrayDriver& driver, TrayControl& stop, std::atomic<bool>& lost)
      : d_(d),
        screen_(DefaultScreen(d)),
        root_(RootWindow(d, screen_)),
        shape_(shape),
        atoms_(d, screen_),
        driver_(driver),
        stop_(stop),
        lost_(lost),
        popups_(d, screen_) {}

  void run() {
    create_receiver();
    // Selected before dock: a tray that starts after the owner query announces itself on the root
    // window, and without this mask the message would be missed.
    XSelectInput(d_, root_, StructureNotifyMask);
    // Read before dock, since a new icon takes its name and, when shaped, its outline from these
    // values.
    std::tie(state_, text_) = driver_.state();
    dock();
    auto next_refresh = Clock::now() + refresh_interval;
    while (!stop_.stop_requested() && !lost_.load()) {
      // Events may already sit in Xlib's own queue, where poll cannot see them, so they are all
      // handled before sleeping.
      while (!lost_.load() && XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        handle(event);
      }
      if (stop_.stop_requested() || lost_.load()) break;
      auto now = Clock::now();
      if (now >= next_refresh) {
        refresh();
        next_refresh = now + refresh_interval;
      }
      if (tooltip_due_ && now >= *tooltip_due_) show_tooltip();
      send_pending_balloons();
      // poll, unlike Xlib's own waiting calls, does not send buffered requests.
      XFlush(d_);
      wait_until(tooltip_due_ ? std::min(next_refresh, *tooltip_due_) : next_refresh);
    }
    if (!lost_.load()) take_down();
  }

 private:
  // A moment already past gives 0, so poll returns at once; the longest sleep is one second,
  // whatever the target.
  void wait_until(Clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {stop_.wake_fd(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
  }

  void create_receiver() {
    XSetWindowAttributes attributes{};
    // Never mapped, yet a direct child of the root, so XQueryTree still lists it. It stays in
    // place while tray managers and icons come and go.
    receiver_ = XCreateWindow(d_, root_, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    set_class_and_title(d_, receiver_, tray_title);
  }

  void dock() {
    // The grab keeps the owner from vanishing between the query and XSelectInput; otherwise its
    // DestroyNotify could be missed and manager_ would go stale. Other clients are held up
    // meanwhile, so little belongs inside.
    XGrabServer(d_);
    manager_ = XGetSelectionOwner(d_, atoms_.selection);
    if (manager_ != None) XSelectInput(d_, manager_, StructureNotifyMask);
    XUngrabServer(d_);
    // Not an error: a later MANAGER message on the root window calls dock again.
    if (manager_ == None) return;
    create_icon(tray_argb_visual(d_, screen_, manager_, atoms_.visual));
    XClientMessageEvent request{};
    request.type = ClientMessage;
    request.window = manager_;
    request.message_type = atoms_.opcode;
    request.format = 32;
    request.data.l[0] = CurrentTime;
    request.data.l[1] = dock_request;
    request.data.l[2] = static_cast<long>(icon_);
    // An empty event mask sends the event to the client that created the window.
    XSendEvent(d_, manager_, False, NoEventMask, reinterpret_cast<XEvent*>(&request));
    XFlush(d_);
  }

  void create_icon(const std::optional<XVisualInfo>& argb) {
    // Docking again also comes through here, so the old icon and colormap are released before
    // their ids are overwritten.
    destroy_icon();
    XSetWindowAttributes attributes{};
    unsigned long mask = CWEventMask | CWBackPixel | CWBorderPixel;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            EnterWindowMask | LeaveWindowMask;
    attributes.background_pixel = 0;
    // A window whose depth differs from its parent's needs an explicit border pixel and colormap,
    // or the server answers BadMatch.
    attributes.border_pixel = 0;
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    argb_ = argb.has_value();
    if (argb_) {
      colormap_ = XCreateColormap(d_, root_, argb->visual, AllocNone);
      attributes.colormap = colormap_;
      mask |= CWColormap;
      depth = argb->depth;
      visual = argb->visual;
      visual_ = argb->visual;
      depth_ = argb->depth;
    } else {
      visual_ = DefaultVisual(d_, screen_);
      depth_ = DefaultDepth(d_, screen_);
    }
    icon_ = XCreateWindow(d_, root_, 0, 0, default_icon_size, default_icon_size, 0, depth, InputOutput, visual, mask,
                          &attributes);
    width_ = height_ = default_icon_size;
    XSizeHints hints{};
    hints.flags = PMinSize;
    hints.min_width = hints.min_height = 16;
    XSetWMNormalHints(d_, icon_, &hints);
    long info[2] = {0, 1};  // XEmbed version 0, mapped
    XChangeProperty(d_, icon_, atoms_.xembed_info, atoms_.xembed_info, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(info), 2);
    XStoreName(d_, icon_, "Wendloop");
    set_icon_name();
    if (!argb_) apply_shape();
  }

  void destroy_icon() {
    popups_.hide_all();
    tooltip_due_.reset();
    if (icon_ != None) XDestroyWindow(d_, icon_);
    icon_ = None;
    if (colormap_ != None) XFreeColormap(d_, colormap_);
    colormap_ = None;
  }

  void take_down() {
    destroy_icon();
    if (receiver_ != None) XDestroyWindow(d_, receiver_);
    receiver_ = None;
    // Waits until the server has carried out the destruction, before the caller closes the
    // connection.
    XSync(d_, False);
  }

  void set_icon_name() {
    XChangeProperty(d_, icon_, atoms_.net_wm_name, atoms_.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
  }

  int icon_size() const { return std::max(1, std::min(width_, height_)); }

  // The window's pixels: the picture centred, nothing (alpha 0) around it.
  std::vector<std::uint32_t> window_pixels() {
    TrayPicture picture = driver_.picture(state_, icon_size());
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width_) * height_, 0);
    // A 24 x 22 window asks for a picture of size 22; drawn at that size, left is 1 and top is 0.
    int left = (width_ - picture.size) / 2, top = (height_ - picture.size) / 2;
    for (int y = 0; y < picture.size; ++y)
      for (int x = 0; x < picture.size; ++x) {
        std::size_t from = static_cast<std::size_t>(y) * picture.size + x;
        if (from >= picture.argb.size()) continue;
        pixels[static_cast<std::size_t>(y + top) * width_ + (x + left)] = picture.argb[from];
      }
    return pixels;
  }

  // Without an alpha channel the window's outline itself is cut: pixels with alpha 128 or more
  // stay, the others fall outside the window. It has to run again whenever the size or the picture
  // changes.
  void apply_shape() {
    if (!shape_ || icon_ == None) return;
    std::vector<std::uint32_t> pixels = window_pixels();
    // Rows are padded to whole bytes with the lowest bit leftmost, as XCreateBitmapFromData
    // expects: 22 pixels take 3 bytes, and x = 10 is bit 2 of byte 1.
    int row_bytes = (width_ + 7) / 8;
    std::vector<char> bits(static_cast<std::size_t>(row_bytes) * height_, 0);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if ((pixels[static_cast<std::size_t>(y) * width_ + x] >> 24) >= 128)
          bits[static_cast<std::size_t>(y) * row_bytes + x / 8] |= static_cast<char>(1 << (x % 8));
    Pixmap mask = XCreateBitmapFromData(d_, icon_, bits.data(), width_, height_);
    XShapeCombineMask(d_, icon_, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreePixmap(d_, mask);
  }

  void draw() {
    if (icon_ == None) return;
    std::vector<std::uint32_t> pixels = window_pixels();
    for (auto& pixel : pixels) pixel = argb_ ? premultiplied(pixel) : (pixel & 0xffffff);
    XImage* image = XCreateImage(d_, visual_, depth_, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width_,
                                 height_, 32, 0);
    if (!image) return;
    GC gc = XCreateGC(d_, icon_, 0, nullptr);
    XPutImage(d_, icon_, gc, image, 0, 0, 0, 0, width_, height_);
    XFreeGC(d_, gc);
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
  }

  void refresh() {
    auto [state, text] = driver_.state();
    if (state == state_ && text == text_) return;
    // A changed text alone just renames the icon and updates the tooltip. The picture is redrawn
    // when the state number differs, so a new picture needs a new number.
    bool redraw = state != state_;
    state_ = state;
    text_ = std::move(text);
    // The new values are kept even while undocked, so the next dock starts with them.
    if (icon_ == None) return;
    set_icon_name();
    if (redraw) {
      if (!argb_) apply_shape();
      draw();
    }
    popups_.update_tooltip(text_);
  }

  void show_tooltip() {
    // Cleared before the early return below; a moment left in the past would make every later wait
    // zero and keep the loop spinning.
    tooltip_due_.reset();
    if (icon_ == None || popups_.menu_open()) return;
    Window child;
    int x = 0, y = 0;
    // The docked icon sits inside the tray's own window, so its screen position has to be asked
    // for in root coordinates.
    XTranslateCoordinates(d_, icon_, root_, 0, 0, &x, &y, &child);
    popups_.show_tooltip(text_, x, y, width_, height_);
  }

  void handle(const XEvent& event) {
    // An open menu sees each event first. What it does not consume falls through, so the loss of
    // the tray and client messages are still handled.
    if (popups_.menu_open() && popups_.handle_menu_event(event)) {
      if (auto chosen = popups_.take_chosen()) driver_.menu_chosen(*chosen);
      return;
    }
    switch (event.type) {
      case ClientMessage:
        handle_client_message(event.xclient);
        break;
      case DestroyNotify:
        if (event.xdestroywindow.window == manager_) manager_gone();
        break;
      case ConfigureNotify:
        if (event.xconfigure.window == icon_) resized(event.xconfigure.width, event.xconfigure.height);
        break;
      case Expose:
        // A run of exposures ends with count 0, and one full repaint serves them all.
        if (event.xexpose.window == icon_ && event.xexpose.count == 0) draw();
        break;
      case EnterNotify:
        if (event.xcrossing.window == icon_) tooltip_due_ = Clock::now() + tooltip_delay;
        break;
      case LeaveNotify:
        if (event.xcrossing.window == icon_) {
          tooltip_due_.reset();
          popups_.hide_tooltip();
        }
        break;
      case ButtonRelease:
        if (event.xbutton.window == icon_) clicked(event.xbutton);
        break;
      default:
        break;
    }
  }

  void handle_client_message(const XClientMessageEvent& message) {
    if (message.window == receiver_) {
      if (message.message_type == atoms_.show && message.format == 32) driver_.show_window_requested();
      return;
    }
    // MANAGER is announced for other selections as well; data.l[1] names the one taken, so only a
    // new tray for this screen leads to docking.
    if (message.window == root_ && message.message_type == atoms_.manager && message.format == 32 &&
        static_cast<Atom>(message.data.l[1]) == atoms_.selection)
      dock();
  }

  void manager_gone() {
    manager_ = None;
    destroy_icon();  // the dead tray's save-set would put it on the root window otherwise
  }

  void resized(int width, int height) {
    // ConfigureNotify also arrives for plain moves, which need no repaint.
    if (width <= 0 || height <= 0 || (width == width_ && height == height_)) return;
    width_ = std::min(width, 512);
    height_ = std::min(height, 512);
    if (!argb_) apply_shape();
    draw();
  }

  void clicked(const XButtonEvent& button) {
    popups_.hide_tooltip();
    tooltip_due_.reset();
    if (button.button == Button1) {
      driver_.clicked();
    } else if (button.button == Button3) {
      popups_.open_menu(driver_.menu(), button.x_root, button.y_root);
    }
  }

  void send_pending_balloons() {
    for (const TrayBalloon& balloon : stop_.take_balloons()) {
      // Runs on the loop's own thread and may wait three seconds per balloon for a silent service,
      // with no X events handled meanwhile. On failure the text goes to the tray instead; without
      // a docked icon the balloon is dropped.
      if (send_desktop_notification(balloon.title, balloon.text)) continue;
      if (manager_ != None && icon_ != None) send_tray_message(balloon.title + ": " + balloon.text);
    }
  }

  void send_tray_message(const std::string& text) {
    XClientMessageEvent begin{};
    begin.type = ClientMessage;
    begin.window = icon_;
    begin.message_type = atoms_.opcode;
    begin.format = 32;
    begin.data.l[0] = CurrentTime;
    begin.data.l[1] = begin_message;
    begin.data.l[2] = message_timeout_ms;
    begin.data.l[3] = static_cast<long>(text.size());
    begin.data.l[4] = ++message_id_;
    XSendEvent(d_, manager_, False, NoEventMask, reinterpret_cast<XEvent*>(&begin));
    // The text follows in 20 byte pieces, the room in one client message, and the length announced
    // above tells the tray when it is complete. 45 bytes go out as 20, 20 and 5.
    for (std::size_t at = 0; at < text.size(); at += 20) {
      XClientMessageEvent part{};
      part.type = ClientMessage;
      part.window = icon_;
      part.message_type = atoms_.message_data;
      part.format = 8;
      std::memcpy(part.data.b, text.data() + at, std::min<std::size_t>(20, text.size() - at));
      XSendEvent(d_, manager_, False, NoEventMask, reinterpret_cast<XEvent*>(&part));
    }
  }

  // Members are initialised in this order: screen_ must come before root_, atoms_ and popups_,
  // which are built from it.
  Display* d_;
  int screen_;
  Window root_;
  bool shape_;
  Atoms atoms_;
  TrayDriver& driver_;
  TrayControl& stop_;
  std::atomic<bool>& lost_;
  TrayPopups popups_;
  Window receiver_ = None;
  Window manager_ = None;
  Window icon_ = None;
  Colormap colormap_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 24;
  bool argb_ = false;
  int width_ = default_icon_size;
  int height_ = default_icon_size;
  int state_ = -1;
  std::string text_;
  long message_id_ = 0;
  std::optional<Clock::time_point> tooltip_due_;
};

}  // namespace

TrayControl::TrayControl() {
  // Non-blocking, so the drain in take_balloons ends when the pipe is empty and wake cannot stall
  // its caller. Without a pipe both ends are -1, and new balloons wait for the loop's next round.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
}

TrayControl::~TrayControl() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void TrayControl::wake() {
  char byte = 1;
  // A full pipe makes the write fail without harm: the unread bytes already wake the loop.
  if (pipe_[1] >= 0) (void)!::write(pipe_[1], &byte, 1);
}

void TrayControl::request_stop() {
  // The flag comes before the byte, so the woken loop finds it set.
  stop_.store(true);
  wake();
}

void TrayControl::post_balloon(TrayBalloon balloon) {
  {
    std::lock_guard guard(mutex_);
    balloons_.push_back(std::move(balloon));
  }
  wake();
}

std::vector<TrayBalloon> TrayControl::take_balloons() {
  char drain[64];
  // Drained before the queue is taken. A balloon posted in between is taken now, and its byte
  // merely causes one empty round; the other order could swallow the byte of a balloon still left
  // in the queue.
  while (pipe_[0] >= 0 && ::read(pipe_[0], drain, sizeof drain) > 0) {
  }
  std::lock_guard guard(mutex_);
  return std::exchange(balloons_, {});
}

Result<void> run_x_tray(TrayDriver& driver, TrayControl& stop) {
  ignore_protocol_errors();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto connection = open_x_connection("", *lost);
  if (!connection) return fail("Infobereich: X-Anzeige nicht erreichbar");
  {
    // The loop's popups free their windows, font and colours through this display, so the loop's
    // scope ends before the connection is closed.
    TrayLoop loop(connection->display, connection->extensions.shape, driver, stop, *lost);
    loop.run();
  }
  bool was_lost = lost->load();
  close_x_connection(connection->display);
  if (was_lost) return fail("Infobereich: X-Verbindung verloren");
  return {};
}

// Returns how many windows were sent the request, 0 also when no display can be reached; it does
// not tell whether a receiver acted on it.
int broadcast_show_window() {
  ignore_protocol_errors();
  std::atomic<bool> lost{false};
  auto connection = open_x_connection("", lost);
  if (!connection) return 0;
  Display* d = connection->display;
  Atom show = XInternAtom(d, show_message, False);
  Window root = DefaultRootWindow(d), parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  int sent = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !lost.load(); ++i) {
      XClassHint hint{};
      if (!XGetClassHint(d, children[i], &hint)) continue;
      bool ours = hint.res_class && std::strcmp(hint.res_class, tray_class) == 0;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (!ours) continue;
      XClientMessageEvent message{};
      message.type = ClientMessage;
      message.window = children[i];
      message.message_type = show;
      message.format = 32;
      XSendEvent(d, children[i], False, NoEventMask, reinterpret_cast<XEvent*>(&message));
      ++sent;
    }
    if (children) XFree(children);
  }
  // Pushes out the queued messages and waits for the server to process them before the connection
  // closes.
  XSync(d, False);
  close_x_connection(d);
  return sent;
}

}  // namespace wl::platform
