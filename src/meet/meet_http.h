#pragma once
// The meeting API's blocking HTTP requests (libcurl): TLS verified (plus the PEM file in
// TN_MEET_CA for test servers), redirects followed, time limits of their own, answer bodies
// capped at 1 MiB, a status of 400 or above is an error.
#include <chrono>
#include <string>

#include "base/result.h"

namespace wl {

struct MeetHttpLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{30000};
};

inline constexpr std::size_t kLargestApiBody = 1 << 20;

struct MeetHttpAnswer {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::string error;  // empty on success; else the client's description
  bool ok() const { return error.empty(); }
};

MeetHttpAnswer meet_http_get(const std::string& url, const MeetHttpLimits& limits = {});
MeetHttpAnswer meet_http_post_json(const std::string& url, const std::string& body, const MeetHttpLimits& limits = {});

}  // namespace wl
