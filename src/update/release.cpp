/*
 * Fetches the release record over HTTP, turns its JSON into a ReleaseInfo and reports the outcome
 * to the settings page. fetch_release_info chains the steps: release_record_url picks the address,
 * http_get applies the transfer limits, and read_release_info validates the text. Errors travel
 * back as Result values, and update_check_thread turns them into a status line. Environment
 * variables can replace the address, the waiting periods and the slow-transfer window.
 */
#include "update/release.h"

#include <nlohmann/json.hpp>

#include "base/build_settings.h"
#include "base/env.h"
#include "base/version_order.h"
#include "texts/texts.h"

namespace wl::update {

namespace {

std::string string_field(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  // A missing key and a value of another type both read as empty, so get<std::string>, which would
  // throw on a number, is reached only for strings.
  if (it == record.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::uint64_t size_field(const nlohmann::json& record) {
  if (!record.is_object()) return 0;
  auto it = record.find("size");
  // A negative number, a fraction or a quoted size gives 0, the same as a record without a size.
  if (it == record.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string own_version() { return build::version; }

std::chrono::milliseconds update_period(std::chrono::milliseconds normal) {
  return std::chrono::milliseconds(env_positive_int("TN_UPDATE_TAKT_MS", static_cast<std::uint64_t>(normal.count())));
}

std::string release_record_url() {
  // A variable that is set but empty counts as unset, so the build's own address is used.
  if (auto chosen = env_text("TN_UPDATE_URL"); chosen && !chosen->empty()) return *chosen;
  return std::string(build::update_server) + "/tn/dist/version-qulmo.json";
}

HttpPolicy update_http_policy(const std::string& url) {
  HttpPolicy policy;
  policy.connect_limit = update_connect_limit;
  // Zero means no limit on the whole transfer, so a large download over a slow line may take as
  // long as it needs; the speed floor below is what ends a stalled one.
  policy.request_limit = std::chrono::milliseconds(0);
  policy.min_bytes_per_second = min_bytes_per_second;
  policy.slow_window = std::chrono::seconds(env_positive_int("TN_UPDATE_LANGSAM_SEK", slow_window.count()));
  policy.max_body_bytes = max_download_bytes;
  policy.body_is_text = false;
  policy.redirect_to_any_https = true;
  policy.extra_authority_variable = "TN_UPDATE_CA";
  policy.no_answer_prefix = url + ": ";
  policy.unreadable_prefix = "Download: ";
  return policy;
}

Result<std::string> http_get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  auto reply = http_exchange(request, update_http_policy(url));
  if (!reply) return reply.error();
  if (reply->status >= 400) return fail(url + ": HTTP-Status " + std::to_string(reply->status));
  return std::move(reply->body);
}

bool version_is_safe(std::string_view version) {
  if (version.empty() || version.size() > max_version_length) return false;
  // Dots alone are allowed for texts such as "1.2.3"; two in a row are refused because the version
  // becomes part of a file name. "/" and spaces fail the character test below.
  if (version.find("..") != std::string_view::npos) return false;
  for (char c : version) {
    bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                   c == '+' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

Result<ReleaseInfo> read_release_info(std::string_view body, std::string_view own) {
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(body);  // text after the value other than white space is an error
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Release-Info kein JSON: ") + e.what());
  }
  ReleaseInfo info;
  info.version = string_field(record, "version");
  info.url = string_field(record, "url");
  info.sha256 = lower_ascii(string_field(record, "sha256"));
  info.notes = string_field(record, "notes");
  info.size = size_field(record);
  // No url means no offer, and this comes before validation, so such a record needs neither
  // version nor hash. Valid JSON that is not an object, such as "[]", also ends here, because all
  // its fields read as empty. The own version makes the callers' comparison find nothing newer.
  if (info.url.empty()) {
    info.version = std::string(own);
    return info;
  }
  // The version names the downloaded file and goes into an elevated command line.
  if (!version_is_safe(info.version) || info.sha256.size() != 64) return fail(incomplete_record);
  return info;
}

Result<ReleaseInfo> fetch_release_info() {
  auto body = http_get(release_record_url());
  if (!body) return body.error();
  return read_release_info(*body, own_version());
}

void update_check_thread(const SharedHost& shared) {
  auto info = fetch_release_info();
  if (!info) {
    shared->set_info_status(std::string(tr("upd.failed")) + ": " + info.error_text());
    return;
  }
  // An equal or older release ends here and leaves update_offer as it was.
  if (!version_is_newer(info->version, own_version())) {
    shared->set_info_status(std::string(tr("upd.current")) + " (v" + own_version() + ")");
    return;
  }
  shared->set_info_status(std::string(tr("upd.found")) + " " + info->version);
  shared->update_offer.set(*info);
}

}  // namespace wl::update
