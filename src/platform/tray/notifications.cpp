/*
 * Builds one Notify method call for the desktop's notification service, sends it over a freshly
 * opened user bus connection and waits for the answer. Every handle lives in one guard object, so
 * each early return releases what was made so far.
 */
#include "platform/tray/notifications.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <string>

namespace wl::platform {
namespace {

// In microseconds, so three seconds; the wait for the reply blocks the caller for up to that long.
constexpr std::uint64_t call_timeout_us = 3'000'000;
constexpr std::int32_t expire_default = -1;

struct BusCall {
  sd_bus* bus = nullptr;
  sd_bus_message* request = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusCall() {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    sd_bus_flush_close_unref(bus);
  }
};

// sd-bus returns negative errno values, hence the sign change before strerror.
Status bus_failure(const char* what, int code) { return fail(std::string("Benachrichtigung: ") + what + ": " + std::strerror(-code)); }

}  // namespace

Result<void> send_desktop_notification(std::string_view title, std::string_view text) {
  BusCall call;
  if (int r = sd_bus_open_user(&call.bus); r < 0) return bus_failure("kein Sitzungsbus", r);
  int r = sd_bus_message_new_method_call(call.bus, &call.request, "org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
  if (r < 0) return bus_failure("Aufruf nicht anzulegen", r);
  // A string_view need not end in a zero byte, which the "s" arguments require.
  const std::string summary(title), body(text);
  r = sd_bus_message_append(call.request, "susss", "Wendloop", 0u, "", summary.c_str(), body.c_str());
  // Notify expects a list of actions and a map of hints here; both go out empty.
  if (r >= 0) r = sd_bus_message_append_strv(call.request, nullptr);
  if (r >= 0) r = sd_bus_message_append(call.request, "a{sv}", 0);
  if (r >= 0) r = sd_bus_message_append(call.request, "i", expire_default);
  if (r < 0) return bus_failure("Aufruf nicht zu fuellen", r);
  r = sd_bus_call(call.bus, call.request, call_timeout_us, &call.error, &call.reply);
  if (r < 0) {
    std::string why = call.error.message ? call.error.message : std::strerror(-r);
    return fail("Benachrichtigung: " + why);
  }
  return {};
}

}  // namespace wl::platform
