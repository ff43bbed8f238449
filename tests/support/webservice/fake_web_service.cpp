/*
 * Runs an HTTP or HTTPS service on loopback: one thread drives an io_context on which a coroutine
 * accepts connections, and another per connection reads the first request and passes it on to
 * web_detail::serve_http(). answer() records a request and picks its reply in a fixed order: a
 * scripted one, a registered handler, then the built-in rules in Core::contract() for accounts,
 * device sync, setup links and online state. Requests, scripts and account data live in Core under
 * one mutex, as the test's own calls read and change them too. Whoever waits in wait_for() is
 * woken after each recorded request.
 */
#include "support/webservice/fake_web_service.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "support/relay/server_tls.h"
#include "support/webservice/web_session.h"

namespace wl::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;
using web_detail::as_result;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> split_on(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(separator, start);
    // For the last part end is npos; substr() cuts the huge count to the rest of the text.
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the sign, so a cut "%4" at the end stays as it is, as does "%zz".
    // A "+" is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A query value as sent, not decoded.
std::optional<std::string> raw_query_value(std::string_view query, std::string_view name) {
  if (query.empty()) return std::nullopt;
  for (const auto& pair : split_on(query, '&')) {
    auto equal = pair.find('=');
    // The first match wins. "flag" without a sign counts as present with an empty value, and
    // "a=b=c" gives "b=c", as only the first "=" separates.
    if (pair.substr(0, equal) == name) return equal == std::string::npos ? std::string() : pair.substr(equal + 1);
  }
  return std::nullopt;
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

WebReply json_reply(const Json& value) { return WebReply::json(200, value.dump()); }
WebReply status_only(unsigned status) { return WebReply::json(status, {}); }

std::optional<Json> object_body(const WebRequest& request) {
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// A missing field and one of another type both read as empty, so callers need one test only.
std::string text_field(const Json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Decodes after the query was split, so an encoded separator stays in the value: "a=1%262" gives
// "1&2".
std::optional<std::string> WebRequest::query_value(std::string_view name) const {
  auto raw = raw_query_value(query, name);
  if (!raw) return std::nullopt;
  return percent_decode(*raw);
}

struct SetupLink {
  std::string owner;
  std::string password;
  std::string name_hint;
  // 0 stands for no limit; inbox() and claim() both test for it.
  std::uint32_t max_uses = 1;
  std::uint32_t uses = 0;
  std::uint64_t at = 0;
  bool revoked = false;
};

struct Account {
  std::string password;
  // Only ever rises: neither a correct login nor add_account() sets it back.
  int failed_logins = 0;
  Json devices = Json::array();
  std::uint64_t rev = 0;
  Json claimed = Json::array();
};

struct FakeWebService::Core {
  FakeWebServiceOptions options;
  std::unique_ptr<ServerTls> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<WebRequest> requests;
  std::map<std::string, std::deque<WebReply>> scripts;
  std::map<std::string, Handler> handlers;
  OnlineSource online_source;
  std::map<std::string, Account> accounts;
  std::map<std::string, std::string> user_by_token;
  std::vector<std::string> link_order;  // codes in creation order
  std::map<std::string, SetupLink> links;
  std::vector<std::string> feedback;
  std::mt19937_64 random{std::random_device{}()};

  static constexpr int logins_before_throttle = 5;  // fake's own rule

  std::string random_text(std::size_t length) {
    static constexpr char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string text;
    // The size less one leaves out the terminating zero. With 32 characters the remainder is
    // evenly spread.
    for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % (sizeof(alphabet) - 1)]);
    return text;
  }

  // Everything below runs under `mutex`.
  Account* account_of(const WebRequest& request) {
    auto token = request.query_value("token");
    if (!token) return nullptr;
    auto user = user_by_token.find(*token);
    if (user == user_by_token.end()) return nullptr;
    // The pointer stays valid as other accounts are added, since a std::map does not move its
    // entries, and no account is erased.
    return &accounts[user->second];
  }

  std::string user_of(const Account* account) const {
    for (const auto& [name, entry] : accounts) {
      if (&entry == account) return name;
    }
    return {};
  }

  WebReply login(const WebRequest& request) {
    auto body = object_body(request);
    if (!body) return status_only(400);
    std::string user = text_field(*body, "username");
    auto found = accounts.find(user);
    // Tested before the password: after five wrong ones even the right one gets 429. An unknown
    // user has no counter and gets 401 each time.
    if (found != accounts.end() && found->second.failed_logins >= logins_before_throttle) return status_only(429);
    if (found == accounts.end() || found->second.password != text_field(*body, "password")) {
      if (found != accounts.end()) ++found->second.failed_logins;
      return status_only(401);
    }
    std::string token = random_text(24);
    user_by_token[token] = user;
    return json_reply(Json{{"token", token}, {"username", user}});
  }

  // A missing "at", or one that is not an unsigned whole number, counts as 0 and so loses to any
  // positive one.
  static std::uint64_t at_of(const Json& device) {
    auto at = device.find("at");
    return at != device.end() && at->is_number_unsigned() ? at->get<std::uint64_t>() : 0;
  }

  // Fake's own merge: the larger "at" wins per ID; new IDs are appended; "rev" rises on a change.
  bool merge_device(Account& account, const Json& device) {
    if (!device.is_object()) return false;
    std::string id = text_field(device, "id");
    if (id.empty()) return false;
    for (auto& stored : account.devices) {
      if (text_field(stored, "id") != id) continue;
      // A tie keeps the stored entry, so sending the same list again changes nothing and leaves
      // "rev" alone. A newer entry replaces the old one whole, not field by field.
      if (at_of(device) <= at_of(stored)) return false;
      stored = device;
      return true;
    }
    account.devices.push_back(device);
    return true;
  }

  WebReply sync(const WebRequest& request) {
    Account* account = account_of(request);
    if (!account) return status_only(401);
    auto body = object_body(request);
    if (!body || !body->contains("devices") || !(*body)["devices"].is_array()) return status_only(400);
    bool changed_any = false;
    // merge_device() stands on the left so that it runs for every device; after the first change
    // the || would otherwise skip the rest.
    for (const auto& device : (*body)["devices"]) changed_any = merge_device(*account, device) || changed_any;
    // One step per call, however many devices changed; an empty "devices" array is thus a plain
    // read of the list.
    if (changed_any) ++account->rev;
    return json_reply(Json{{"rev", account->rev}, {"devices", account->devices}, {"username", user_of(account)}});
  }

  WebReply create_link(const WebRequest& request) {
    Account* account = account_of(request);
    if (!account) return status_only(401);
    auto body = object_body(request);
    if (!body || text_field(*body, "password").empty()) return status_only(400);
    SetupLink link;
    link.owner = user_of(account);
    link.password = text_field(*body, "password");
    link.name_hint = text_field(*body, "name_hint");
    auto max_uses = body->find("max_uses");
    // A missing or unfit value leaves the default of one use; an explicit 0 makes the link
    // unlimited.
    if (max_uses != body->end() && max_uses->is_number_unsigned()) link.max_uses = max_uses->get<std::uint32_t>();
    link.at = unix_now();
    std::string code = random_text(8);
    links[code] = link;
    link_order.push_back(code);
    return json_reply(Json{{"code", code}, {"link", "wendloop://setup/" + code}, {"web", ""}});
  }

  WebReply inbox(const WebRequest& request) {
    Account* account = account_of(request);
    if (!account) return status_only(401);
    std::string user = user_of(account);
    Json pending = Json::array();
    for (const auto& code : link_order) {
      const SetupLink& link = links[code];
      // With max_uses 2 the link is listed at 0 and 1 uses and gone at 2; claims made with it stay
      // in "claimed".
      bool open = !link.revoked && (link.max_uses == 0 || link.uses < link.max_uses);
      if (link.owner != user || !open) continue;
      pending.push_back(Json{{"code", code}, {"name_hint", link.name_hint}, {"at", link.at},
                             {"max_uses", link.max_uses}, {"uses", link.uses}});
    }
    return json_reply(Json{{"pending", pending}, {"claimed", account->claimed}});
  }

  WebReply revoke(const WebRequest& request) {
    Account* account = account_of(request);
    if (!account) return status_only(401);
    auto body = object_body(request);
    if (!body) return status_only(400);
    auto link = links.find(text_field(*body, "code"));
    // The entry stays, marked, so claim() answers 404 for it. An unknown code or one of another
    // user changes nothing but gets the same reply.
    if (link != links.end() && link->second.owner == user_of(account)) link->second.revoked = true;
    return json_reply(Json::object());
  }

  // Takes no token; the code alone picks the link and through it the owner, whose data the claim
  // changes.
  WebReply claim(const WebRequest& request) {
    auto body = object_body(request);
    if (!body) return status_only(400);
    auto found = links.find(text_field(*body, "code"));
    // Comes before the count, so a link both revoked and used up gives 404, not 410.
    if (found == links.end() || found->second.revoked) return status_only(404);
    SetupLink& link = found->second;
    if (link.max_uses != 0 && link.uses >= link.max_uses) return status_only(410);
    ++link.uses;
    Account& owner = accounts[link.owner];
    std::string id = text_field(*body, "id");
    std::string name = text_field(*body, "name");
    std::uint64_t now = unix_now();
    owner.claimed.push_back(Json{{"id", id}, {"name", name}, {"password", link.password}, {"at", now}});
    // Without an ID the claim is only logged in "claimed" and still returns the password;
    // merge_device() would refuse such a device.
    if (!id.empty()) {
      Json device{{"id", id},   {"name", name},   {"group", ""}, {"note", ""}, {"favorite", false},
                  {"last", 0},  {"count", 0},     {"seconds", 0}, {"at", now}, {"deleted", false}};
      // A known ID is overwritten with these blank values if its "at" lies before now; a second
      // claim within the same second ties and leaves "rev" as it is.
      if (merge_device(owner, device)) ++owner.rev;
    }
    return json_reply(Json{{"password", link.password}, {"name_hint", link.name_hint}, {"owner", link.owner}});
  }

  WebReply online(const WebRequest& request, const std::map<std::string, std::string>& hosts) {
    Json ids = Json::object();
    // Each ID is encoded on its own; the separating commas are not.
    auto asked = raw_query_value(request.query, "ids");
    // An empty list must be caught here, as split_on() would turn it into one empty ID.
    if (asked && !asked->empty()) {
      for (const auto& raw : split_on(*asked, ',')) {
        std::string id = percent_decode(raw);
        auto host = hosts.find(id);
        bool is_online = host != hosts.end();
        ids[id] = Json{{"online", is_online}, {"name", is_online ? host->second : std::string()},
                       {"seen", is_online ? unix_now() : 0}};
      }
    }
    return json_reply(Json{{"ids", ids}});
  }

  WebReply contract(const WebRequest& request, const std::map<std::string, std::string>& hosts) {
    // This path is matched whole, without the prefix, so it has to come before the prefix test.
    if (request.path == "/tn-feedback" && request.method == "POST") {
      feedback.push_back(request.body);
      return status_only(200);
    }
    if (!request.path.starts_with(options.prefix)) return status_only(404);
    std::string tail = request.path.substr(options.prefix.size());
    bool post = request.method == "POST";
    if (tail == "/account/login" && post) return login(request);
    if (tail == "/account/data" && post) return sync(request);
    if (tail == "/setup/create" && post) return create_link(request);
    if (tail == "/setup/inbox" && request.method == "GET") return inbox(request);
    if (tail == "/setup/revoke" && post) return revoke(request);
    if (tail == "/setup/claim" && post) return claim(request);
    if (tail == "/online" && request.method == "GET") return online(request, hosts);
    // A known path with the wrong method ends here too, as 404 rather than 405.
    return status_only(404);
  }

  asio::awaitable<void> serve(tcp::socket socket, FakeWebService& service);
  asio::awaitable<void> accept_loop(FakeWebService& service);
};

asio::awaitable<void> FakeWebService::Core::serve(tcp::socket socket, FakeWebService& service) {
  beast::flat_buffer buffer;
  // Generic so that TLS and plain streams share it. Bytes read past the first request remain in
  // buffer, which must therefore go on to serve_http() along with the request.
  auto read_first = [&](auto& stream) -> asio::awaitable<std::optional<http::request<http::string_body>>> {
    http::request_parser<http::string_body> parser;
    parser.body_limit(web_detail::request_body_limit);
    auto [ec, size] = co_await http::async_read(stream, buffer, parser, as_result);
    if (ec) co_return std::nullopt;
    co_return parser.release();
  };
  if (tls) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls->context);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_result);
    if (ec) co_return;
    auto first = co_await read_first(stream);
    if (first) co_await web_detail::serve_http(service, stream, buffer, std::move(*first), true);
  } else {
    beast::tcp_stream stream(std::move(socket));
    auto first = co_await read_first(stream);
    if (first) co_await web_detail::serve_http(service, stream, buffer, std::move(*first), false);
  }
}

asio::awaitable<void> FakeWebService::Core::accept_loop(FakeWebService& service) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(as_result);
    if (ec) {
      // Only a closed acceptor ends the loop; after any other error it accepts again.
      if (!acceptor.is_open()) co_return;
      continue;
    }
    // Spawned rather than awaited, so a slow connection does not hold up the next accept. A
    // rethrown exception leaves io.run() and, uncaught on its thread, ends the test program.
    asio::co_spawn(io, serve(std::move(socket), service), [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
  }
}

FakeWebService::FakeWebService(FakeWebServiceOptions options) : core_(std::make_shared<Core>()) {
  core_->options = std::move(options);
  if (core_->options.tls) core_->tls = std::make_unique<ServerTls>(core_->options.certificate_names, "wl_fake_web_");
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  core_->acceptor.open(endpoint.protocol());
  core_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  core_->acceptor.bind(endpoint);
  core_->acceptor.listen();
  // Spawned before the thread starts, because io.run() returns at once when there is no work.
  asio::co_spawn(core_->io, core_->accept_loop(*this), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  core_->thread = std::thread([core = core_.get()] { core->io.run(); });
}

FakeWebService::~FakeWebService() {
  // Posted because the io thread is using the acceptor. stop() then makes run() return without
  // waiting for open connections, so the join below can finish.
  asio::post(core_->io, [core = core_.get()] {
    boost::system::error_code ignored;
    core->acceptor.close(ignored);
    core->io.stop();
  });
  core_->thread.join();
}

std::uint16_t FakeWebService::port() const { return core_->acceptor.local_endpoint().port(); }

std::string FakeWebService::origin() const {
  return std::string(core_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string FakeWebService::path(std::string_view tail) const { return core_->options.prefix + std::string(tail); }

std::string FakeWebService::url(std::string_view tail) const { return origin() + path(tail); }

std::string FakeWebService::relay_url() const {
  return std::string(core_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + path("/ws");
}

std::filesystem::path FakeWebService::ca_file() const { return core_->tls ? core_->tls->ca_file : std::filesystem::path(); }

void FakeWebService::script(const std::string& path, WebReply reply, int times) {
  std::lock_guard guard(core_->mutex);
  // Each copy serves one request; when the queue is used up the path falls back to its handler or
  // the built-in rules.
  for (int i = 0; i < times; ++i) core_->scripts[path].push_back(reply);
}

void FakeWebService::add_handler(const std::string& path, Handler handler) {
  std::lock_guard guard(core_->mutex);
  core_->handlers[path] = std::move(handler);
}

void FakeWebService::set_online_source(OnlineSource source) {
  std::lock_guard guard(core_->mutex);
  core_->online_source = std::move(source);
}

void FakeWebService::add_account(const std::string& user, const std::string& password) {
  std::lock_guard guard(core_->mutex);
  // For an existing user only the password changes; devices, revision and failed logins stay.
  core_->accounts[user].password = password;
}

std::string FakeWebService::issue_token(const std::string& user) {
  std::lock_guard guard(core_->mutex);
  std::string token = core_->random_text(24);
  core_->user_by_token[token] = user;
  core_->accounts[user];
  return token;
}

void FakeWebService::add_devices(const std::string& user, const std::string& devices_json) {
  std::lock_guard guard(core_->mutex);
  Account& account = core_->accounts[user];
  // Appended without the merge, so an ID can occur twice; and unlike with a request body, broken
  // JSON throws here.
  for (const auto& device : Json::parse(devices_json)) account.devices.push_back(device);
  ++account.rev;
}

std::string FakeWebService::devices_json(const std::string& user) const {
  std::lock_guard guard(core_->mutex);
  auto found = core_->accounts.find(user);
  return found == core_->accounts.end() ? "[]" : found->second.devices.dump();
}

std::uint64_t FakeWebService::revision(const std::string& user) const {
  std::lock_guard guard(core_->mutex);
  auto found = core_->accounts.find(user);
  return found == core_->accounts.end() ? 0 : found->second.rev;
}

std::vector<std::string> FakeWebService::feedback() const {
  std::lock_guard guard(core_->mutex);
  return core_->feedback;
}

std::vector<WebRequest> FakeWebService::requests() const {
  std::lock_guard guard(core_->mutex);
  return core_->requests;
}

std::vector<WebRequest> FakeWebService::requests_to(const std::string& path) const {
  std::vector<WebRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

bool FakeWebService::wait_for(const std::function<bool(const std::vector<WebRequest>&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->mutex);
  // done runs with the lock held, so it must judge by the list it is given; calling requests()
  // from it would deadlock. It is tested at once, so requests from before the call count, and a
  // timeout returns its last result.
  return core_->changed.wait_for(lock, timeout, [&] { return done(core_->requests); });
}

WebReply FakeWebService::answer(WebRequest request) {
  OnlineSource source;
  {
    std::lock_guard guard(core_->mutex);
    source = core_->online_source;
  }
  // Asked outside the lock: the source may take a lock of its own (a relay's).
  std::map<std::string, std::string> hosts = source ? source() : std::map<std::string, std::string>{};
  Handler handler;
  std::optional<WebReply> reply;
  {
    std::lock_guard guard(core_->mutex);
    // Recorded whatever the reply will be, 404 included.
    core_->requests.push_back(request);
    if (auto script = core_->scripts.find(request.path); script != core_->scripts.end() && !script->second.empty()) {
      reply = std::move(script->second.front());
      script->second.pop_front();
    } else if (auto found = core_->handlers.find(request.path); found != core_->handlers.end()) {
      handler = found->second;
    } else {
      reply = core_->contract(request, hosts);
    }
  }
  // The built-in rules have taken effect by now, but a handler has not run yet: a wait_for() that
  // returns may still be ahead of the handler's changes.
  core_->changed.notify_all();
  // A handler runs outside the lock, so it may look at the recorded requests.
  return reply ? std::move(*reply) : handler(request);
}

}  // namespace wl::test
