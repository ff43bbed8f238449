/*
 * Turns a relay address into web service URLs and sends the account calls over HTTP. The URL
 * builders all go through account_base_url, and POST and GET both go through exchange, so they
 * share one policy and one form of failure text. A reply with an error status is still a
 * successful result here; callers judge the status themselves.
 */
#include "account/service_client.h"

#include "net/http_client.h"

namespace wl {

namespace {

// The general web policy with this service's own failure prefixes.
HttpPolicy service_policy() {
  HttpPolicy policy = web_service_policy();
  policy.no_answer_prefix = std::string(kUnreachableText);
  policy.unreadable_prefix = std::string(kUnreadableText);
  return policy;
}

Result<ServiceReply> exchange(HttpRequest request) {
  auto reply = http_exchange(request, service_policy());
  if (!reply) return reply.error();
  return ServiceReply{reply->status, std::move(reply->body)};
}

}  // namespace

Error reply_not_understood(std::string_view reader_description) {
  return fail(std::string(kNotUnderstoodText) + std::string(reader_description));
}

std::string account_base_url(std::string_view relay_address) {
  std::string base;
  if (relay_address.starts_with("wss://")) base = "https://" + std::string(relay_address.substr(6));
  else if (relay_address.starts_with("ws://")) base = "http://" + std::string(relay_address.substr(5));
  else base = std::string(relay_address);
  // One rule or the other applies, not both: host/ws and host// both become host, while host/ws/
  // loses only its slash and keeps /ws.
  if (base.ends_with("/ws")) {
    base.resize(base.size() - 3);
  } else {
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  return base;
}

std::string account_url(std::string_view relay_address, std::string_view path) {
  return account_base_url(relay_address) + "/" + std::string(path);
}

std::string account_api_url(std::string_view relay_address, std::string_view path) {
  return account_base_url(relay_address) + "/account/" + std::string(path);
}

Result<ServiceReply> post_json(const std::string& url, const std::string& body, std::stop_token stop) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"content-type: application/json"};
  request.body = body;
  request.stop = std::move(stop);
  return exchange(std::move(request));
}

// Sets no method and so relies on the default of HttpRequest.
Result<ServiceReply> get_from_service(const std::string& url, std::stop_token stop) {
  HttpRequest request;
  request.url = url;
  request.stop = std::move(stop);
  return exchange(std::move(request));
}

}  // namespace wl
