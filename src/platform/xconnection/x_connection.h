#pragma once
// Every X connection of the process is opened, has its extensions registered and is closed here.
//
// libXext and the extension libraries keep process-wide records of the connections that use an
// extension, one of them freed when its last connection closes; a close on one thread that overlaps a
// registration on another writes into freed memory (XInitThreads does not cover it). So opening with
// registration and closing go one at a time under one process-wide lock, and the first connection the
// process opens is kept open for the process's life with every extension registered, so those records
// never go away, not even while code outside this layer (the VAAPI device) opens and closes connections
// of its own without the lock.
//
// A connection opened here survives the server going away: instead of ending the process (what Xlib
// does by default), it is marked lost and every later call on it returns at once.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace wl {

// What the server offers of the extensions this program uses, learnt when the connection opened.
// Nothing else queries them: a later first query would register the extension outside the lock.
struct XExtensions {
  bool shm = false;
  bool xtest = false;
  bool damage = false;
  int damage_event_base = 0;
  bool fixes = false;
  bool randr = false;
  int randr_event_base = 0;
  int randr_major = 0;
  int randr_minor = 0;
  bool composite = false;
  bool shape = false;
  bool xinput2 = false;  // version 2.2
  int xinput_opcode = 0;
};

struct XConnection {
  Display* display = nullptr;
  XExtensions extensions;
};

// Opens the display named by `name` (DISPLAY when empty); none when it cannot be reached. `lost` is
// set when the connection breaks and must outlive the connection.
std::optional<XConnection> open_x_connection(const std::string& name, std::atomic<bool>& lost);

// Closes a connection opened by open_x_connection (also a lost one). Null is ignored.
void close_x_connection(Display* display);

// Held around code of other libraries that opens, queries or closes X connections of its own, so that
// it never overlaps ours.
class XConnectionLifeLock {
 public:
  XConnectionLifeLock();
  XConnectionLifeLock(const XConnectionLifeLock&) = delete;
  XConnectionLifeLock& operator=(const XConnectionLifeLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace wl
