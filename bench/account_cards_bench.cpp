// The cost of the fixed access passwords at the host and of the account cards in the window.
// Proof: a refused proof (every candidate tried) with 0 and with 10 fixed passwords in passwords.json,
// beside one Argon2id key derivation with the handshake's parameters; each candidate costs one.
// Cards: one headless frame of each card with 1,000 inbox rows and 10 passwords, beside an empty frame.
#include <benchmark/benchmark.h>

#include <fstream>

#include "app/app_test_support.h"
#include "crypto/handshake.h"
#include "feedback/feedback.h"
#include "pages/account_page.h"
#include "pages/card_frame.h"
#include "pages/fixed_passwords_card.h"
#include "pages/setup_cards.h"

namespace wl {
namespace {

struct ProofFixture {
  test::IsolatedFolders folders;
  test::TempDir config;
  explicit ProofFixture(int fixed) {
    folders.env.set("TN_CONFIG", config.path().string());
    std::vector<FixedPassword> list;
    for (int i = 0; i < fixed; ++i) list.push_back({"fest-passwort-" + std::to_string(i), "#" + std::to_string(i), {}});
    if (!save_fixed_passwords(list)) std::abort();
  }
};

// What the host does at a proof: reads the file afresh and tries the session password and every fixed
// password before it refuses.
void BM_RefusedProof(benchmark::State& state) {
  ProofFixture fixture(static_cast<int>(state.range(0)));
  KeyPair viewer = generate_key_pair();
  Bytes hello = viewer_hello_frame(viewer.public_key);
  Bytes wrong_proof = password_proof_frame(PasswordProof{});
  for (auto _ : state) {
    HostHandshake host([] {
      std::vector<std::string> candidates{"sitzung-pw"};
      for (auto& entry : load_fixed_passwords()) candidates.push_back(entry.pw);
      return candidates;
    });
    host.on_frame(hello);
    auto step = host.on_frame(wrong_proof);
    if (!std::holds_alternative<host_step::PasswordRefused>(step)) state.SkipWithError("proof not refused");
  }
}

void BM_OneArgon2idDerivation(benchmark::State& state) {
  HandshakeSalt salt = generate_salt();
  for (auto _ : state) benchmark::DoNotOptimize(derive_password_key("sitzung-pw", salt));
}

struct CardFixture : test::AppFixtureBase {
  CardFixture() {
    folders.env.set("TN_ALLOW_INSECURE_RELAY", "1");
    shared->relay_url = "ws://127.0.0.1:9/tn/ws";  // closed: the inbox asked once fails at once
    app = make_app();
    app->account = Session{"anna", "token", 1700000000};
    for (int i = 0; i < 10; ++i) app->fixed_passwords.push_back({"fest-passwort-" + std::to_string(i), "Gerät", {}});
    for (int i = 0; i < 1000; ++i) {
      app->setup_pending.push_back({"CODE" + std::to_string(i), i % 2 ? "Küche" : "", 0, static_cast<std::uint32_t>(i % 4), 1});
      app->setup_claimed.push_back({std::to_string(100000000 + i), "Rechner " + std::to_string(i), "pw", 0});
    }
    app->next_inbox_poll = app->now() + std::chrono::hours(1);
  }
  std::unique_ptr<App> app;
};

void run_card(benchmark::State& state, const std::function<void(CardFixture&)>& card) {
  CardFixture fixture;
  for (auto _ : state) test::draw_card_frame([&] { card(fixture); });
}

const Rgba kAccent{80, 140, 255, 255}, kMuted{128, 128, 128, 255};

void BM_EmptyFrame(benchmark::State& state) {
  run_card(state, [](CardFixture&) {});
}
void BM_FixedPasswordsCard(benchmark::State& state) {
  run_card(state, [](CardFixture& f) { fixed_passwords_card(*f.app); });
}
void BM_AccountCard(benchmark::State& state) {
  run_card(state, [](CardFixture& f) { account_page(*f.app, kAccent, kMuted); });
}
void BM_SetupFormCard(benchmark::State& state) {
  run_card(state, [](CardFixture& f) { setup_link_form(*f.app, kAccent, kMuted); });
}
void BM_SetupStatusCard1000Rows(benchmark::State& state) {
  run_card(state, [](CardFixture& f) { setup_status_card(*f.app, f.frame, kAccent, kMuted); });
}
void BM_FeedbackCard(benchmark::State& state) {
  run_card(state, [](CardFixture& f) {
    feedback_page(*f.app->shared, f.app->feedback_kind, f.app->feedback_text, f.app->feedback_contact, kAccent, kMuted);
  });
}

BENCHMARK(BM_RefusedProof)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneArgon2idDerivation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FixedPasswordsCard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AccountCard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetupFormCard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetupStatusCard1000Rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedbackCard)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wl
