#pragma once
// A drag source for tests, as a file manager drags files: XDND with the type text/uri-list, dropped
// at a point of the root window onto the top-level window there that announces XdndAware.
//
//   std::string why;
//   bool dropped = wl::test::drop_uris(":5", window_id, 300, 200, {"file:///tmp/a.txt"}, &why);
#include <string>
#include <vector>

namespace wl::test {

// Runs one whole drag: enter, position, drop, hands the list over when the target asks and waits
// for its "finished". False with the reason when the target refuses or does not answer in time.
bool drop_uris(const std::string& display, unsigned long target, int root_x, int root_y,
               const std::vector<std::string>& uris, std::string* error = nullptr);

// "file://" URIs of local paths, with the bytes outside the unreserved set percent-encoded.
std::string file_uri(const std::string& path);

}  // namespace wl::test
