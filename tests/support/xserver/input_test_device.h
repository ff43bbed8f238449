#pragma once
// A client of one inputtest device of an Xorg test server: its keys and motion reach the server
// as a physical device's would, not through XTEST.
//
//   auto keyboard = InputTestDevice::open(server->keyboard_socket(), &why);
//   keyboard->key(105, true);   // X keycode of right Ctrl
//   pointer->move(5, 0);        // relative motion
#include <filesystem>
#include <memory>
#include <string>

namespace wl::test {

class InputTestDevice {
 public:
  // Connects (waiting up to 20 s for the driver's socket) and agrees on the protocol version.
  static std::unique_ptr<InputTestDevice> open(const std::filesystem::path& socket, std::string* error = nullptr);
  ~InputTestDevice();
  InputTestDevice(const InputTestDevice&) = delete;
  InputTestDevice& operator=(const InputTestDevice&) = delete;

  bool key(int x_keycode, bool down);
  bool move(double dx, double dy);
  // Returns once the server has taken every event sent before.
  bool sync();

 private:
  explicit InputTestDevice(int fd) : fd_(fd) {}
  bool send(const void* event, std::size_t size);
  int fd_;
};

}  // namespace wl::test
