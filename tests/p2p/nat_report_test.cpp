// The NAT report against loopback STUN responders that imitate different routers.
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "p2p/nat_report.h"
#include "p2p/run_async.h"
#include "support/stun/stun_responder.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using test::StunMode;
using test::StunResponder;
using test::StunResponderOptions;

// A newline at the end yields no extra empty line, while an empty line in the middle is kept:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The text may have at most 28 characters. With more, 28 - size wraps around to a huge unsigned
// count and the string constructor throws. "[::1]:19302" has 11 and gets 17 spaces.
std::string pad28(const std::string& text) { return text + std::string(28 - text.size(), ' '); }

struct NatReport : ::testing::Test {
  test::ScopedEnv env;
  NatReport() { env.set("TN_LOKAL_PROBE", "127.0.0.1:53"); }

  std::string run_with(std::vector<StunResponderOptions> options, std::vector<std::unique_ptr<StunResponder>>& keep) {
    std::string list;
    for (auto& o : options) {
      keep.push_back(std::make_unique<StunResponder>(o));
      if (!list.empty()) list += ";";
      list += keep.back()->address();
    }
    env.set("TN_STUN", list);
    boost::asio::io_context io;
    return test::run_async(io, nat_report());
  }

  // Port from "UDP-Port: N".
  static int port_line(const std::string& line) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, std::regex("UDP-Port: ([0-9]+)"))) << line;
    // On a mismatch the failure is already recorded; -1 avoids calling stoi on an empty match.
    return m.empty() ? -1 : std::stoi(m[1]);
  }
  static void expect_answer_line(const std::string& line, const std::string& server, const std::string& mapped) {
    // Dots are escaped to match only themselves, and the milliseconds are the one part left open.
    // Square brackets are not escaped, so this suits IPv4 servers only: "[::1]" would be read as a
    // character class.
    std::regex pattern(std::regex_replace(pad28(server), std::regex("\\."), "\\.") + " -> oeffentlich " +
                       std::regex_replace(mapped, std::regex("\\."), "\\.") + " \\([0-9]+ ms\\)");
    EXPECT_TRUE(std::regex_match(line, pattern)) << line;
  }
};

TEST_F(NatReport, SameMappingForEveryServerAllowsHolePunching) {
  std::vector<std::unique_ptr<StunResponder>> servers;
  auto text = run_with({{}, {}, {}}, servers);
  auto lines = lines_of(text);
  // One line for the local address, one for the port, one for each of the three servers and one
  // for the verdict.
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "lokale Adresse: 127.0.0.1");
  const auto port = std::to_string(port_line(lines[1]));
  // There is no NAT on loopback, so each responder sees the socket's own port.
  for (int i = 0; i < 3; ++i) expect_answer_line(lines[2 + i], servers[i]->address(), "127.0.0.1:" + port);
  EXPECT_EQ(lines[5], "NAT-Verhalten: gleiche Aussenadresse fuer alle Ziele - Hole Punching moeglich");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The report asks each server twice, once in each pass.
  for (auto& s : servers) EXPECT_EQ(s->requests_seen(), 2);
}

TEST_F(NatReport, DifferentMappingsAreSymmetric) {
  std::vector<std::unique_ptr<StunResponder>> servers;
  // Two responders report the port one too high, as if the router had chosen another mapping for
  // them.
  auto text = run_with({{}, {.port_offset = 1}, {.port_offset = 1}}, servers);
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 6u) << text;
  const int port = port_line(lines[1]);
  expect_answer_line(lines[3], servers[1]->address(), "127.0.0.1:" + std::to_string(port + 1));
  // Three servers answered, but the verdict lists each distinct mapping once: port and port + 1.
  EXPECT_EQ(lines[5], "NAT-Verhalten: symmetrisch ([127.0.0.1:" + std::to_string(port) + ", 127.0.0.1:" +
                          std::to_string(port + 1) + "]) - direkter Weg unwahrscheinlich, Relay bleibt");
}

TEST_F(NatReport, SilentSecondPassIsNotDeterminable) {
  std::vector<std::unique_ptr<StunResponder>> servers;
  // Each responder answers its first request and then falls silent, so the server lines look
  // normal while the verdict, which rests on the second pass, has nothing to go on.
  auto text = run_with({{.answer_limit = 1}, {.answer_limit = 1}, {.answer_limit = 1}}, servers);
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[5], "NAT-Verhalten: nicht ermittelbar - keine Antwort im zweiten Durchlauf");
  EXPECT_EQ(text.find("[]"), std::string::npos);
}

TEST_F(NatReport, OneAnswerInTheSecondPassIsNotEnough) {
  std::vector<std::unique_ptr<StunResponder>> servers;
  // Only the third server answers twice. A single mapping cannot show whether other destinations
  // would get the same one, so the report names it without judging the NAT.
  auto text = run_with({{.answer_limit = 1}, {.answer_limit = 1}, {}}, servers);
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 6u) << text;
  const int port = port_line(lines[1]);
  EXPECT_EQ(lines[5], "NAT-Verhalten: nicht ermittelbar - nur ein STUN-Server antwortete im zweiten Durchlauf "
                      "(127.0.0.1:" + std::to_string(port) + ")");
}

TEST_F(NatReport, FailingServersGetTheirErrorLineAndNoSecondPass) {
  std::vector<std::unique_ptr<StunResponder>> servers;
  // This responder does reply, but its success message carries no address, which has to read
  // differently from the servers without IPv4.
  servers.push_back(std::make_unique<StunResponder>(StunResponderOptions{.mode = StunMode::short_success}));
  env.set("TN_STUN", "[::1]:19302;" + servers[0]->address() + ";[::1]:3478");
  // A probe address that cannot be used costs only the local address; the rest of the report still
  // follows.
  env.set("TN_LOKAL_PROBE", "ungueltig");
  boost::asio::io_context io;
  auto lines = lines_of(test::run_async(io, nat_report()));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "lokale Adresse: unbekannt");
  // Called only for the format check inside it.
  port_line(lines[1]);
  EXPECT_EQ(lines[2], pad28("[::1]:19302") + " -> keine IPv4 fuer [::1]:19302");
  EXPECT_EQ(lines[3], pad28(servers[0]->address()) + " -> keine Adresse in der STUN-Antwort");
  EXPECT_EQ(lines[4], pad28("[::1]:3478") + " -> keine IPv4 fuer [::1]:3478");
  EXPECT_EQ(lines[5], "kein STUN erreichbar - direkter Weg nicht ermittelbar");
  // No server gave an address in the first pass, so the second is left out and the request count
  // stays at 1.
  EXPECT_EQ(servers[0]->requests_seen(), 1);
}

TEST_F(NatReport, LongServerTextIsNotCut) {
  // 36 characters, beyond the 28 of the padded column. The expected start is built by hand because
  // pad28 cannot take it.
  const std::string longer = "[::1]:" + std::string(30, '9');
  env.set("TN_STUN", longer);
  boost::asio::io_context io;
  auto lines = lines_of(test::run_async(io, nat_report()));
  ASSERT_GE(lines.size(), 3u);
  // The four extra characters are " -> ", which must follow the full text at once. The error after
  // it is not checked.
  EXPECT_EQ(lines[2].substr(0, longer.size() + 4), longer + " -> ");
}

TEST_F(NatReport, SelftestReturnsTheReport) {
  env.set("TN_STUN", "");
  // Needs no io_context from the caller: the call returns once the finished text is there.
  auto lines = lines_of(p2p_selftest());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "lokale Adresse: 127.0.0.1");
  EXPECT_GT(port_line(lines[1]), 0);
  EXPECT_EQ(lines[2], "kein STUN erreichbar - direkter Weg nicht ermittelbar");
}

}  // namespace
}  // namespace wl
