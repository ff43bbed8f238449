#pragma once
// The friends actions of the fake web service, POST {prefix}/freunde/{anfragen|ablehnen|annehmen|
// entfernen|stand}, as a stateful stand-in. The client fixes only the requests and what it reads from
// the replies; every rule below is the fake's own, inferred from that:
//   - a body that is not a JSON object with a text "secret" → 400; an unknown secret → 401;
//   - an "@name" or "k:ref" target without a "token" the fake issued → 403; a target that names no
//     device → 404;
//   - anfragen {an, nachricht}: to oneself, to a friend or a second time → 409; when the other side
//     has asked already both become friends and the reply says "angenommen": true;
//   - annehmen {von}: needs a request from von → else 404; ablehnen {von}: removes the requests of
//     both directions between the two → none: 404; entfernen {tnid}: ends the friendship → none: 404;
//   - stand (friends online as the online source says): {"ok": true, "tnid", "konto", "freunde", "eingehend", "ausgehend", "blockiert": []}.
// Replies scripted on the FakeWebService for a path come first, as for every path.
#include <memory>
#include <string>

#include "support/webservice/fake_web_service.h"

namespace wl::test {

class FakeFriends {
 public:
  // Registers the handlers on the service; the service must outlive this object's use.
  explicit FakeFriends(FakeWebService& service);
  ~FakeFriends();

  // A device the relay knows: its credential, the relay's ID for it and the name it shows.
  void add_device(const std::string& secret, const std::string& id, const std::string& name,
                  const std::string& handle = {}, const std::string& person = {});
  // A token that counts as a signed-in account for "@"/"k:" targets, reported as "konto".
  std::string issue_token(const std::string& account);
  bool are_friends(const std::string& id_a, const std::string& id_b) const;
  std::size_t open_requests() const;
  // Friends count as online while the source lists their ID (a TestRelay's registered hosts); offline
  // without a source.
  void set_online_source(FakeWebService::OnlineSource source);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wl::test
