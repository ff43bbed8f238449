#include "platform/gpu/gpu_device.h"
#include "platform/xconnection/x_connection.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstdio>
#include <cstring>

namespace wl {
namespace {

std::string egl_error_text(const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: EGL-Fehler %#x", what, static_cast<unsigned>(eglGetError()));
  return text;
}

bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  std::size_t n = std::strlen(name);
  for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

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

}  // namespace

Result<std::shared_ptr<GpuDevice>> GpuDevice::open() {
  EGLDisplay display = [] {
    XConnectionLifeLock lock;  // the default display of a driver may be an X connection of its own
    return open_egl_display();
  }();
  if (display == EGL_NO_DISPLAY) return fail(egl_error_text("eglInitialize"));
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
