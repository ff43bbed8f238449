/*
 * Opens a Unix stream socket to Xorg's inputtest driver and writes key and motion events to it,
 * one struct per event. open() retries the connection, then exchanges protocol versions, and hands
 * out a device only when the driver answers with its own. key() and move() each send their event
 * and then call sync(), so they return after the server has reported that it took the event.
 * Requests and replies share one descriptor in strict order, so a reply left unread would be taken
 * for the answer to the next request.
 */
#include "support/xserver/input_test_device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <xorg/xf86-input-inputtest-protocol.h>

namespace wl::test {

namespace {

// A stream socket may deliver fewer bytes than asked for, so this loops until `size` is used up;
// an end or error midway gives false.
bool read_exactly(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = ::read(fd, at, size);
    if (got <= 0) return false;
    at += got;
    size -= std::size_t(got);
  }
  return true;
}

// Reads one response of the driver into `response`; false when the socket ends or it does not fit.
bool read_response(int fd, xf86ITResponseAny& response) {
  if (!read_exactly(fd, &response.header, sizeof response.header)) return false;
  // The length counts the header too: a smaller value would make the subtraction below wrap round,
  // a larger one would write past `response`.
  if (response.header.length < sizeof response.header || response.header.length > sizeof response) return false;
  return read_exactly(fd, reinterpret_cast<char*>(&response) + sizeof response.header,
                      response.header.length - sizeof response.header);
}

}  // namespace

std::unique_ptr<InputTestDevice> InputTestDevice::open(const std::filesystem::path& socket, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each attempt gets a new socket, because one whose connect failed cannot be relied on for
    // another try.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (std::chrono::steady_clock::now() > deadline) {
      if (error) *error = "inputtest-Socket " + socket.string() + " nimmt keine Verbindung an";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // From here the device owns the descriptor, so the early return below closes it through the
  // destructor.
  std::unique_ptr<InputTestDevice> device(new InputTestDevice(fd));
  xf86ITEventClientVersion hello{};
  hello.header.length = sizeof hello;
  hello.header.type = XF86IT_EVENT_CLIENT_VERSION;
  hello.major = XF86IT_PROTOCOL_VERSION_MAJOR;
  hello.minor = XF86IT_PROTOCOL_VERSION_MINOR;
  xf86ITResponseAny answer{};
  if (!device->send(&hello, sizeof hello) || !read_response(fd, answer) ||
      answer.header.type != XF86IT_RESPONSE_SERVER_VERSION) {
    if (error) *error = "inputtest-Treiber antwortet nicht mit seiner Version";
    return nullptr;
  }
  return device;
}

InputTestDevice::~InputTestDevice() { ::close(fd_); }

bool InputTestDevice::send(const void* event, std::size_t size) {
  const auto* at = static_cast<const char*>(event);
  while (size > 0) {
    ssize_t sent = ::write(fd_, at, size);
    if (sent <= 0) return false;
    at += sent;
    size -= std::size_t(sent);
  }
  return true;
}

bool InputTestDevice::key(int x_keycode, bool down) {
  xf86ITEventKey event{};
  event.header.length = sizeof event;
  event.header.type = XF86IT_EVENT_KEY;
  event.key_code = x_keycode;
  event.is_press = down;
  return send(&event, sizeof event) && sync();
}

bool InputTestDevice::move(double dx, double dy) {
  xf86ITEventMotion event{};
  event.header.length = sizeof event;
  event.header.type = XF86IT_EVENT_MOTION;
  event.is_absolute = 0;
  // Bits 0 and 1 mark both valuators as present: move(5, 0) sends 5 and an explicit 0.
  event.valuators.mask[0] = 0x3;
  event.valuators.valuators[0] = dx;
  event.valuators.valuators[1] = dy;
  return send(&event, sizeof event) && sync();
}

bool InputTestDevice::sync() {
  xf86ITEventWaitForSync event{};
  event.header.length = sizeof event;
  event.header.type = XF86IT_EVENT_WAIT_FOR_SYNC;
  xf86ITResponseAny answer{};
  return send(&event, sizeof event) && read_response(fd_, answer) && answer.header.type == XF86IT_RESPONSE_SYNC_FINISHED;
}

}  // namespace wl::test
