/*
 * Lists the outputs that RandR currently drives and switches one of them to another size. Both
 * functions take a snapshot of the screen resources under an error trap and visit each output
 * together with its CRTC; modes are only ids there and get their size from the snapshot's mode
 * table. A mode change also works out the screen size that all active CRTCs need, because the
 * server refuses a CRTC that reaches beyond the screen.
 */
#include "platform/x11capture/x11_modes.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

namespace wl {
namespace {

struct Resources {
  // The "Current" call returns what the server already knows, without the slow probing of the
  // hardware. The result can be null, so users check res first.
  explicit Resources(X11Display& display) : res(XRRGetScreenResourcesCurrent(display.get(), display.root())) {}
  ~Resources() {
    if (res) XRRFreeScreenResources(res);
  }
  XRRScreenResources* res;
};

ModeSize mode_size(XRRScreenResources* res, RRMode id) {
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id == id) return {res->modes[i].width, res->modes[i].height};
  }
  return {};
}

// Both structures are freed after the visit, so the visitor must copy what it wants to keep.
template <class F>
void for_each_attached_output(Display* d, XRRScreenResources* res, F&& visit) {
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(d, res, res->outputs[i]);
    if (!output) continue;
    if (output->crtc != None) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, output->crtc);
      if (crtc) {
        visit(output, crtc);
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
}

}  // namespace

Result<std::vector<DisplayOutput>> list_display_outputs(X11Display& display) {
  Display* d = display.get();
  X11ErrorTrap trap(d);
  Resources resources(display);
  if (!resources.res) return fail("RandR-Ressourcen unlesbar");
  std::vector<DisplayOutput> outputs;
  for_each_attached_output(d, resources.res, [&](XRROutputInfo* output, XRRCrtcInfo* crtc) {
    DisplayOutput out{std::string(output->name, output->nameLen), {}, {crtc->width, crtc->height}};
    // Modes that differ only in refresh rate appear as repeated sizes; an id missing from the
    // table gives 0 x 0.
    for (int m = 0; m < output->nmode; ++m) out.modes.push_back(mode_size(resources.res, output->modes[m]));
    outputs.push_back(std::move(out));
  });
  if (trap.failed()) return fail("RandR-Ausgaenge unlesbar");
  return outputs;
}

int change_output_mode(X11Display& display, const std::string& name, ModeSize size) {
  Display* d = display.get();
  X11ErrorTrap trap(d);
  Resources resources(display);
  if (!resources.res) return -1;
  XRRScreenResources* res = resources.res;
  RRCrtc target = None;
  RRMode mode = None;
  for_each_attached_output(d, res, [&](XRROutputInfo* output, XRRCrtcInfo*) {
    if (std::string(output->name, output->nameLen) != name) return;
    target = output->crtc;
    // The first mode of the wanted size wins, in the output's order; the refresh rate is not
    // compared.
    for (int m = 0; m < output->nmode && mode == None; ++m) {
      if (mode_size(res, output->modes[m]) == size) mode = output->modes[m];
    }
  });
  if (target == None) return -1;
  if (mode == None) return -2;
  // The screen must hold every CRTC: grow it before the change, shrink it after.
  int need_w = 0, need_h = 0;
  for (int c = 0; c < res->ncrtc; ++c) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, res->crtcs[c]);
    if (!crtc) continue;
    if (crtc->mode != None) {
      // The target counts with its new size, the others with their present one. Going from
      // 1080x1920 to 1920x1080 on a single CRTC at 0,0 needs 1920x1080: the screen first grows to
      // 1920x1920, then shrinks to 1920x1080.
      ModeSize s = res->crtcs[c] == target ? size : ModeSize{crtc->width, crtc->height};
      need_w = std::max(need_w, crtc->x + static_cast<int>(s.width));
      need_h = std::max(need_h, crtc->y + static_cast<int>(s.height));
    }
    XRRFreeCrtcInfo(crtc);
  }
  int screen = DefaultScreen(d);
  int cur_w = DisplayWidth(d, screen), cur_h = DisplayHeight(d, screen);
  auto set_screen = [&](int w, int h) {
    // Scaling the millimetres with the pixels keeps the reported DPI: 508 mm at 1920 pixels become
    // 677 mm at 2560.
    int mm_w = std::max(1, DisplayWidthMM(d, screen) * w / std::max(cur_w, 1));
    int mm_h = std::max(1, DisplayHeightMM(d, screen) * h / std::max(cur_h, 1));
    XRRSetScreenSize(d, display.root(), w, h, mm_w, mm_h);
  };
  if (need_w > cur_w || need_h > cur_h) set_screen(std::max(need_w, cur_w), std::max(need_h, cur_h));
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, target);
  if (!crtc) return -1;
  // Position, rotation and outputs are passed back as read; only the mode changes. Status is
  // Xlib's macro for int here, not wl::Status.
  Status status = XRRSetCrtcConfig(d, res, target, CurrentTime, crtc->x, crtc->y, mode, crtc->rotation, crtc->outputs,
                                   crtc->noutput);
  XRRFreeCrtcInfo(crtc);
  if (status != RRSetConfigSuccess || trap.failed()) return -1;
  if (need_w < cur_w || need_h < cur_h) set_screen(need_w, need_h);
  // Waits until the server has handled the shrink. The mode is already set, so an error here does
  // not alter the result.
  trap.first_error();
  return 0;
}

}  // namespace wl
