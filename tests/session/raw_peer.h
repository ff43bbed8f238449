#pragma once
// The hand-driven relay client for tests: a failed open or send is a test failure.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/relay/raw_relay_peer.h"

namespace wl::test {

class RawPeer : public RawRelayPeer {
 public:
  explicit RawPeer(const std::string& url) : RawRelayPeer(url) {
    if (!ok()) ADD_FAILURE() << error();
  }

  void send_text(std::string_view text) { ASSERT_TRUE(RawRelayPeer::send_text(text)); }
  void send_binary(Bytes bytes) { ASSERT_TRUE(RawRelayPeer::send_binary(std::move(bytes))); }
};

}  // namespace wl::test
