// A notification service for tests: takes org.freedesktop.Notifications on the session bus named by
// DBUS_SESSION_BUS_ADDRESS and prints "ready", then one line "notify <summary>|<body>" per Notify call.
#include <systemd/sd-bus.h>

#include <cstdio>

namespace {

unsigned next_id = 1;

// Reads just the five leading arguments; actions, hints and time-out stay unread. The strings
// belong to the message, so they are printed before the handler returns.
int on_notify(sd_bus_message* call, void*, sd_bus_error*) {
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  unsigned replaces = 0;
  int r = sd_bus_message_read(call, "susss", &app, &replaces, &icon, &summary, &body);
  if (r < 0) return r;
  std::printf("notify %s|%s\n", summary, body);
  // A test usually reads through a pipe, where stdout is buffered in blocks; unflushed, the line
  // would not arrive in time.
  std::fflush(stdout);
  return sd_bus_reply_method_return(call, "u", next_id++);
}

int on_capabilities(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "as", 1, "body");
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", on_capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", vtable,
                               nullptr) < 0)
    return 2;
  // The name comes after the methods, so whoever sees it can call them, and "ready" comes last of
  // all.
  if (sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 4;
    // More messages may be queued already; waiting is right only once nothing was processed.
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 5;
  }
}
