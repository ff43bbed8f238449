#include "platform/gpu/gpu_device.h"
#include "platform/xconnection/x_connection.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "base/env.h"

namespace wl {
namespace {

std::string egl_error_text(const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: EGL-Fehler %#x", what, static_cast<unsigned>(eglGetError()));
  return text;
}

bool has_word(std::string_view list, std::string_view word) {
  for (std::size_t p = list.find(word); p != std::string_view::npos; p = list.find(word, p + 1)) {
    std::size_t end = p + word.size();
    if ((p == 0 || list[p - 1] == ' ') && (end == list.size() || list[end] == ' ')) return true;
  }
  return false;
}

bool has_extension(const char* list, const char* name) { return list && has_word(list, name); }

// The first graphics device that EGL lists (the path of drivers without Mesa's surfaceless platform).
EGLDisplay open_first_device(PFNEGLGETPLATFORMDISPLAYEXTPROC get_platform_display) {
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  EGLDeviceEXT devices[8];
  EGLint count = 0;
  if (!query_devices || !query_devices(8, devices, &count)) return EGL_NO_DISPLAY;
  for (EGLint i = 0; i < count; ++i) {
    EGLDisplay d = get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  }
  return EGL_NO_DISPLAY;
}

// Surfaceless first: it needs neither a window system nor a window, and Mesa takes the GPU's render
// node when there is one (else its software rasteriser).
EGLDisplay open_egl_display() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display && has_extension(client, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  }
  if (get_platform_display && has_extension(client, "EGL_EXT_platform_device")) {
    if (EGLDisplay d = open_first_device(get_platform_display); d != EGL_NO_DISPLAY) return d;
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  return EGL_NO_DISPLAY;
}

// The extension list of the device behind the display; empty where EGL cannot name it.
std::string device_extensions(EGLDisplay display) {
  auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  if (!query_display || !query_string || !query_display(display, EGL_DEVICE_EXT, &device) || !device) return {};
  const char* list = query_string(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
  return list ? list : "";
}

bool software_allowed() { return env_text("TN_SOFTWARE_GPU") == "1"; }

// True when EGL lists its devices and each one is a software rasteriser. Listing loads no driver, and
// initialising a display would map Mesa's rasteriser and its LLVM (some 45 MB) for nothing.
bool only_software_devices() {
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return false;
  EGLDeviceEXT devices[8];
  EGLint count = 0;
  if (!query_devices(8, devices, &count) || count < 1) return false;
  for (EGLint i = 0; i < count; ++i) {
    const char* list = query_string(devices[i], EGL_EXTENSIONS);
    if (!is_software_renderer("", list ? list : "")) return false;
  }
  return true;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer, std::string_view device_extensions) {
  if (has_word(device_extensions, "EGL_MESA_device_software")) return true;
  std::string lower(gl_renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array<std::string_view, 4> names = {"llvmpipe", "softpipe", "swrast", "software rasterizer"};
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return lower.find(n) != std::string::npos; });
}

Result<std::shared_ptr<GpuDevice>> GpuDevice::open() {
  if (!software_allowed() && only_software_devices()) {
    return fail("keine Grafikkarte: jedes EGL-Geraet ist ein Software-Rasterer");
  }
  EGLDisplay display = [] {
    XConnectionLifeLock lock;  // the default display of a driver may be an X connection of its own
    return open_egl_display();
  }();
  if (display == EGL_NO_DISPLAY) return fail(egl_error_text("eglInitialize"));
  // The device's own flag needs no context; a software rasteriser would start its threads for one.
  const std::string flags = device_extensions(display);
  if (is_software_renderer("", flags) && !software_allowed()) {
    return fail("keine Grafikkarte: das EGL-Geraet ist ein Software-Rasterer");
  }
  std::shared_ptr<GpuDevice> device(new GpuDevice());
  device->display_ = display;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail(egl_error_text("eglBindAPI"));
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  bool surfaceless = has_extension(extensions, "EGL_KHR_surfaceless_context");
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                      surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, config_attributes, &config, 1, &count) || count < 1) {
    return fail(egl_error_text("eglChooseConfig"));
  }
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  device->context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  if (device->context_ == EGL_NO_CONTEXT) return fail(egl_error_text("eglCreateContext"));
  if (!surfaceless) {
    const EGLint pbuffer_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    device->surface_ = eglCreatePbufferSurface(display, config, pbuffer_attributes);
    if (device->surface_ == EGL_NO_SURFACE) return fail(egl_error_text("eglCreatePbufferSurface"));
  }
  Current current(*device);
  if (!current.ok()) return fail(egl_error_text("eglMakeCurrent"));
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  device->renderer_ = renderer ? renderer : "?";
  if (is_software_renderer(device->renderer_, flags) && !software_allowed()) {
    return fail("keine Grafikkarte: " + device->renderer_ + " ist ein Software-Rasterer");
  }
  return device;
}

GpuDevice::~GpuDevice() {
  if (!display_) return;
  if (context_) eglDestroyContext(display_, context_);
  if (surface_) eglDestroySurface(display_, surface_);
  // No eglTerminate: the display is one per process and other devices may still use it.
}

GpuDevice::Current::Current(GpuDevice& device) : device_(device) {
  device_.mutex_.lock();
  if (device_.depth_++ > 0) {
    ok_ = true;
    return;
  }
  auto surface = static_cast<EGLSurface>(device_.surface_ ? device_.surface_ : EGL_NO_SURFACE);
  ok_ = eglMakeCurrent(device_.display_, surface, surface, device_.context_);
}

GpuDevice::Current::~Current() {
  if (--device_.depth_ == 0) eglMakeCurrent(device_.display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  device_.mutex_.unlock();
}

}  // namespace wl
