/*
 * Checks how a release record is read and how it is fetched. The table cases give
 * read_release_info texts alone, while the ReleaseFetch tests use real HTTPS servers whose routes
 * are scripted for each test, with the trusted authority and the time limit set through
 * environment variables. http_get is tested for certificates, redirects, address kinds, sizes and
 * speed. The last test runs update_check_thread against the same server and reads its results from
 * the shared state.
 */
#include "update/release.h"

#include <gtest/gtest.h>

#include "update/update_fixture.h"

namespace wl::update {
namespace {

using test::UpdateRoute;
using test::UpdateServer;

const std::string sha64(64, 'a');

// The fields after the error are compared only if the error is empty. A size of 0 stands for a
// record without a usable size.
struct RecordCase {
  const char* name;
  std::string body;
  std::string error;  // empty: read
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

class ReleaseRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReleaseRecord, ReadsAndValidates) {
  const auto& c = GetParam();
  // The second argument is the running version. A record without an address comes back with
  // exactly this version, so "9.9.9" without a url reads as 0.29.4 and nothing newer.
  auto info = read_release_info(c.body, "0.29.4");
  if (!c.error.empty()) {
    // The message is evaluated only if the assertion fails, so only when info does hold a record
    // whose version can be read.
    ASSERT_FALSE(info) << info->version;
    EXPECT_NE(info.error_text().find(c.error), std::string::npos) << info.error_text();
    return;
  }
  ASSERT_TRUE(info) << info.error_text();
  EXPECT_EQ(info->version, c.version);
  EXPECT_EQ(info->url, c.url);
  EXPECT_EQ(info->sha256, c.sha256);
  EXPECT_EQ(info->size, c.size);
}

const std::string url = "https://h/x";
// A size that is text, negative or a fraction counts as not given and doesn't spoil the record,
// while a bad checksum or version does. The limits are tested from both sides: a version of 64
// characters is read and one of 65 refused, and 63 or 65 checksum digits fail. Capital digits come
// back in lower case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseRecord,
    ::testing::Values(
        RecordCase{"full", R"({"version":"0.30.0","url":"https://h/x","sha256":")" + sha64 + R"(","size":7,"notes":"n"})",
                   "", "0.30.0", url, sha64, 7},
        RecordCase{"upper_case_sha", R"({"version":"0.30.0","url":"https://h/x","sha256":")" + std::string(64, 'A') + "\"}",
                   "", "0.30.0", url, sha64, 0},
        RecordCase{"no_url_offers_nothing", R"({"version":"9.9.9"})", "", "0.29.4", "", "", 0},
        RecordCase{"empty_url_offers_nothing", R"({"version":"9.9.9","url":""})", "", "0.29.4", "", "", 0},
        RecordCase{"not_an_object", R"([1,2])", "", "0.29.4", "", "", 0},
        RecordCase{"size_as_text", R"({"version":"1","url":"https://h/x","sha256":")" + sha64 + R"(","size":"7"})", "", "1",
                   url, sha64, 0},
        RecordCase{"size_negative", R"({"version":"1","url":"https://h/x","sha256":")" + sha64 + R"(","size":-7})", "", "1",
                   url, sha64, 0},
        RecordCase{"size_fraction", R"({"version":"1","url":"https://h/x","sha256":")" + sha64 + R"(","size":7.5})", "", "1",
                   url, sha64, 0},
        RecordCase{"trailing_white_space", "{\"version\":\"1\"} \t\r\n", "", "0.29.4", "", "", 0},
        RecordCase{"trailing_garbage", R"({"version":"1"} x)", "kein JSON"},
        RecordCase{"not_json", "<html>", "kein JSON"},
        RecordCase{"empty_body", "", "kein JSON"},
        RecordCase{"sha_63", R"({"version":"1","url":"https://h/x","sha256":")" + std::string(63, 'a') + "\"}",
                   "unvollstaendige Release-Info"},
        RecordCase{"sha_65", R"({"version":"1","url":"https://h/x","sha256":")" + std::string(65, 'a') + "\"}",
                   "unvollstaendige Release-Info"},
        RecordCase{"empty_version", R"({"version":"","url":"https://h/x","sha256":")" + sha64 + "\"}",
                   "unvollstaendige Release-Info"},
        RecordCase{"version_with_path", R"({"version":"../x","url":"https://h/x","sha256":")" + sha64 + "\"}",
                   "unvollstaendige Release-Info"},
        RecordCase{"version_with_quote", R"({"version":"1\" --x","url":"https://h/x","sha256":")" + sha64 + "\"}",
                   "unvollstaendige Release-Info"},
        RecordCase{"version_too_long", R"({"version":")" + std::string(65, '1') + R"(","url":"https://h/x","sha256":")" +
                                           sha64 + "\"}",
                   "unvollstaendige Release-Info"},
        RecordCase{"version_64_is_fine", R"({"version":")" + std::string(64, '1') + R"(","url":"https://h/x","sha256":")" +
                                             sha64 + "\"}",
                   "", std::string(64, '1'), url, sha64, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionText, OnlySafeCharacters) {
  EXPECT_TRUE(version_is_safe("0.30.1-beta2+build.7"));
  // The version becomes part of a file name, so separators, double dots, spaces, quotes, line ends
  // and anything outside ASCII must be refused, as must the empty text.
  for (const char* bad : {"", "a/b", "..", "1..2", "1 2", "1\"", "1\n", "ä"}) EXPECT_FALSE(version_is_safe(bad)) << bad;
}

class ReleaseFetch : public test::UpdateFixture {};

TEST_F(ReleaseFetch, ReadsTheRecordFromTheServer) {
  offer_next();
  auto info = fetch_release_info();
  ASSERT_TRUE(info) << info.error_text();
  EXPECT_EQ(info->version, "0.30.0");
  // One check makes exactly one request.
  EXPECT_EQ(server.count(UpdateServer::record_path), 1u);
}

TEST_F(ReleaseFetch, ErrorStatusFailsWithTheAddress) {
  auto info = fetch_release_info();  // nothing scripted: 404
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error_text(), server.url(UpdateServer::record_path) + ": HTTP-Status 404");
}

TEST_F(ReleaseFetch, WithoutTheAuthorityTheServerIsRefused) {
  offer_next();
  // The record is on offer, so the missing trust in the server's certificate is the only thing
  // that can fail.
  env.unset("TN_UPDATE_CA");
  auto info = fetch_release_info();
  ASSERT_FALSE(info);
  EXPECT_NE(info.error_text().find("Zertifikat"), std::string::npos) << info.error_text();
}

TEST_F(ReleaseFetch, ACertificateForAnotherNameIsRefused) {
  test::UpdateServer other("DNS:update.example");
  // Trusts the other server's authority, which leaves the certificate's name as the only reason
  // for a refusal.
  env.set("TN_UPDATE_CA", other.ca_file().string());
  other.record(R"({"version":"1"})");
  auto body = http_get(other.url(UpdateServer::record_path));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error_text().starts_with(other.url(UpdateServer::record_path) + ": ")) << body.error_text();
  // The connection is refused during the handshake, so the request itself never reaches the
  // server.
  EXPECT_EQ(other.count(UpdateServer::record_path), 0u);
}

TEST_F(ReleaseFetch, RedirectsGoToAnyHttpsHostButNeverToHttp) {
  test::UpdateServer mirror;  // same authority file is not shared: trust the mirror's through a bundle
  std::string bundle = test::file_bytes(server.ca_file()) + test::file_bytes(mirror.ca_file());
  test::write_bytes(temp / "bundle.pem", bundle);
  env.set("TN_UPDATE_CA", (temp / "bundle.pem").string());
  mirror.route("/file", UpdateRoute::bytes("payload"));
  std::string mirror_by_name = "https://localhost:" + mirror.origin().substr(mirror.origin().rfind(':') + 1) + "/file";
  server.route("/to-mirror", UpdateRoute::redirect(mirror_by_name));
  server.route("/to-http", UpdateRoute::redirect("http://127.0.0.1:1/file"));
  // The target is relative, so it also has to be resolved against the current address.
  server.route("/loop", UpdateRoute::redirect("/loop"));
  server.route("/to-file", UpdateRoute::redirect("file:///etc/passwd"));

  auto moved = http_get(server.url("/to-mirror"));
  ASSERT_TRUE(moved) << moved.error_text();
  EXPECT_EQ(*moved, "payload");

  auto plain = http_get(server.url("/to-http"));
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error_text().find("ohne https"), std::string::npos) << plain.error_text();

  auto loop = http_get(server.url("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error_text().find("zu viele Weiterleitungen"), std::string::npos) << loop.error_text();
  // At most six requests: the first and five followed redirects.
  EXPECT_LE(server.count("/loop"), 6u);

  auto local = http_get(server.url("/to-file"));
  ASSERT_FALSE(local);
  // Still the one fetch from the first redirect; none of the refused ones came back to the mirror.
  EXPECT_EQ(mirror.count("/file"), 1u);
}

TEST_F(ReleaseFetch, OnlyHttpsAndHttpAddressesAreFetched) {
  for (std::string address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    auto body = http_get(address);
    ASSERT_FALSE(body) << address;
    // The error begins with the address, so a message shows what was asked for.
    EXPECT_TRUE(body.error_text().starts_with(address + ": ")) << body.error_text();
  }
}

TEST_F(ReleaseFetch, ACutBodyAndAnOversizedOneFail) {
  UpdateRoute cut = UpdateRoute::bytes(std::string(1000, 'x'));
  // Announces 5000 bytes and sends 1000. A body that ends early must be an error, not a short
  // result.
  cut.announced_size = 5000;
  server.route("/cut", cut);
  auto partial = http_get(server.url("/cut"));
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error_text().starts_with("Download: ")) << partial.error_text();

  UpdateRoute huge = UpdateRoute::bytes("x");
  // One byte above the limit is announced but a single byte is sent, so the refusal has to come
  // from the announced size, before a large body is taken in.
  huge.announced_size = max_download_bytes + 1;
  server.route("/huge", huge);
  auto big = http_get(server.url("/huge"));
  ASSERT_FALSE(big);
  // 268435456 is 256 * 1024 * 1024; the message has to name the limit.
  EXPECT_NE(big.error_text().find("268435456"), std::string::npos) << big.error_text();
}

TEST_F(ReleaseFetch, AStalledTransferEndsAtTheSpeedFloor) {
  env.set("TN_UPDATE_LANGSAM_SEK", "2");
  UpdateRoute stall = UpdateRoute::bytes(std::string(100000, 'x'));
  // Ten bytes arrive and then nothing, while the connection stays open, so only the speed floor
  // can end the transfer.
  stall.stall_after = 10;
  server.route("/stall", stall);
  auto started = std::chrono::steady_clock::now();
  auto body = http_get(server.url("/stall"));
  ASSERT_FALSE(body);
  EXPECT_NE(body.error_text().find("zu langsam"), std::string::npos) << body.error_text();
  // Far above the two seconds set, so a busy machine doesn't fail the test, yet low enough to
  // catch a transfer that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST_F(ReleaseFetch, ASlowButSteadyTransferIsNotCut) {
  env.set("TN_UPDATE_LANGSAM_SEK", "2");
  UpdateRoute slow = UpdateRoute::bytes(std::string(12000, 'x'));
  // 12000 bytes at 4000 a second take three seconds, longer than the two set above. A limit on the
  // total time would cut this transfer; a floor on the speed must not.
  slow.bytes_per_second = 4000;  // three seconds, above the floor all the time
  server.route("/slow", slow);
  auto body = http_get(server.url("/slow"));
  ASSERT_TRUE(body) << body.error_text();
  EXPECT_EQ(body->size(), 12000u);
}

}  // namespace
}  // namespace wl::update

namespace wl::update {
namespace {

TEST_F(ReleaseFetch, TheManualCheckReportsAndRemembersANewerRelease) {
  auto shared = std::make_shared<SharedHostState>();
  // Called directly and not in a thread of its own, so its results are in the shared state as soon
  // as it returns.
  update_check_thread(shared);  // nothing scripted: 404
  EXPECT_TRUE(shared->info_status.get().starts_with("Suche fehlgeschlagen: ")) << shared->info_status.get();
  server.record(R"({"version":"9.9.9"})");
  update_check_thread(shared);
  // The record names 9.9.9 but no address, so it offers nothing and the running version counts as
  // current.
  EXPECT_EQ(shared->info_status.get(), "Aktuell (v0.29.4)");
  EXPECT_FALSE(shared->update_offer.get());
  offer_next();
  // The same state is used for all three checks, so each has to replace the status text of the one
  // before.
  update_check_thread(shared);
  EXPECT_EQ(shared->info_status.get(), "Neue Version: 0.30.0");
  ASSERT_TRUE(shared->update_offer.get());
  EXPECT_EQ(shared->update_offer.get()->version, "0.30.0");
}

}  // namespace
}  // namespace wl::update
