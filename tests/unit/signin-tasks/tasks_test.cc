// The sign-in tasks on real parts: gnome-keyring on a private bus, the local HTTPS test
// platform, and a sign-in directory of the test's own.
#include "signin/tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "platform_control.h"
#include "signin/signout_marker.h"
#include "store_view.h"
#include "unusable_dirs.h"

namespace tovik::signin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

// These three values are also in `secrets`, so a test fails in TearDown if one of them reaches
// standard error.
const std::string kAccess = "page-access-token-000000001";
const std::string kRefresh = "refresh-token-from-the-server-01";
const std::string kUser = "user-42";

// Each test starts from an empty keyring entry, a reset platform and a directory of its own.
// TearDown then compares the whole captured log with `expected_log`, so a test has to announce
// every line its tasks write, in the order they write it.
class SigninTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keyring outlives a single test, so items left by an earlier one go first; a leftover
    // item would make the entry ambiguous for the tests that count on one record.
    view.clear(signin_keyring_target().service);
    control.reset();
    control.set_state({{"signin.user_id", kUser}, {"signin.session", {{"token", "at-x"}, {"refreshToken", kRefresh}}}});
    // mkdtemp writes the final name over the X's, so the name has to be a writable array and not a
    // string literal.
    char name[] = "/tmp/tovik-signin-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    const std::string err = capture.take();
    // The comparison below would fail on a leak as well, but this loop says that a secret was the
    // cause.
    for (const std::string& s : secrets) EXPECT_EQ(err.find(s), std::string::npos) << "standard error shows a secret";
    EXPECT_EQ(err, expected_log) << "the task's log line";
    fs::remove_all(dir);
  }
  // Nothing is compared until TearDown, so a call may stand before or after the assertions on a
  // result. Only the order among these calls counts.
  void expect_log(const std::string& message) { expected_log += "[tovik-signin] " + message + "\n"; }

  // The secrets of the entry's items, wherever they are.
  std::vector<std::string> stored() {
    // Items of other services are passed over. An empty result means that the entry is gone, and
    // two elements mean that it is ambiguous.
    std::vector<std::string> out;
    for (auto& item : view.items("default"))
      if (item.attributes["service"] == signin_keyring_target().service) out.push_back(item.secret);
    return out;
  }
  // Adds an item without going through the tasks and without replacing one that is there. Two
  // calls leave two matching items, which is how the tests make the store fail.
  void store_raw(const std::string& secret) {
    view.add("default", {{"service", signin_keyring_target().service}, {"username", "shared"}, {"target", "default"}},
             secret);
  }
  // The record is only as valid as the token given: `valid_record("short")` is well-formed JSON
  // that still breaks the record rules.
  std::string valid_record(const std::string& refresh) {
    return json{{"v", 1}, {"user_id", kUser}, {"refresh_token", refresh}, {"updated_at", 1}}.dump();
  }
  // Another shell holds the lock: a fresh lock file.
  void hold_lock() { std::ofstream(dir / "device.lock") << "1\n"; }
  bool lock_file_left() { return fs::exists(dir / "device.lock"); }

  testing::PlatformControl control;
  testing::StoreView view;
  testing::StderrCapture capture;
  fs::path dir;
  std::string expected_log;
  // A test that brings in another secret appends it here. It may do so after the task has run,
  // since the list is read in TearDown.
  std::vector<std::string> secrets = {kAccess, kRefresh, kUser, "at-x"};
};

TEST_F(SigninTasks, MintWritesTheRecordOfTheNewSession) {
  // The blanks around the token show that the blank check does not alter what is sent. The header
  // below therefore has two spaces after "Bearer": the separator and the token's own first blank.
  auto minted = mint_task(dir, " " + kAccess + " ");
  expect_log("mint: shared record written");
  ASSERT_TRUE(minted.ok()) << minted.error();
  EXPECT_TRUE(*minted);

  auto records = stored();
  // Stops the test here if nothing was stored, since the next line indexes the first record.
  ASSERT_EQ(records.size(), 1u);
  json record = json::parse(records[0]);
  EXPECT_EQ(record["v"], 1);
  EXPECT_EQ(record["user_id"], kUser);
  EXPECT_EQ(record["refresh_token"], kRefresh);
  EXPECT_GT(record["updated_at"].get<std::int64_t>(), 1'700'000'000'000);
  EXPECT_EQ(control.requests("/api/sso/ticket")[0]["headers"]["Authorization"], "Bearer  " + kAccess + " ")
      << "the token goes out as the page sent it";
  EXPECT_FALSE(lock_file_left());
  EXPECT_FALSE(fs::exists(dir / "signed-out-at")) << "mint never writes the marker";
}

TEST_F(SigninTasks, MintAndAdoptReplaceARecordWithoutReadingIt) {
  store_raw("\xff not even UTF-8");  // a read of this would fail
  ASSERT_TRUE(mint_task(dir, kAccess).ok());
  expect_log("mint: shared record written");
  // One item, not two: the write took the place of the unreadable secret instead of adding an item
  // beside it.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(json::parse(stored()[0])["refresh_token"], kRefresh);

  // The ticket goes out untrimmed: the platform knows it only with its blanks.
  control.set_state({{"signin.tickets", {" tk-adopted-ticket-0001 "}},
                     {"signin.session", {{"token", "at-x"}, {"refreshToken", kRefresh + "-2"}}}});
  ASSERT_TRUE(adopt_task(dir, " tk-adopted-ticket-0001 ").ok());
  expect_log("adopt: shared record written");
  ASSERT_EQ(stored().size(), 1u);
  // The "-2" suffix tells the adopted session from the minted one, so a record left over from the
  // first half cannot pass.
  EXPECT_EQ(json::parse(stored()[0])["refresh_token"], kRefresh + "-2");
  secrets.push_back("tk-adopted-ticket-0001");
}

// A blank input fails at once, before the lock, and sends nothing.
TEST_F(SigninTasks, BlankTokenOrTicket) {
  // With the lock held, a task that went for it first would wait about three seconds and answer
  // "busy". A quick "bad-token" or "bad-ticket" proves that the input is checked earlier.
  hold_lock();
  // The last string holds an ideographic space, a no-break space and a line separator, so a check
  // for ASCII blanks alone would let it through.
  const std::string blanks[] = {"", "   ", "\t\r\n", "\u3000\u00a0\u2028 "};
  for (const std::string& blank : blanks) {
    const auto start = Clock::now();
    auto minted = mint_task(dir, blank);
    auto adopted = adopt_task(dir, blank);
    EXPECT_LT(Clock::now() - start, 500ms) << "no wait for the lock";
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error(), "bad-token");
    ASSERT_FALSE(adopted.ok());
    EXPECT_EQ(adopted.error(), "bad-ticket");
    expect_log("mint: bad-token");
    expect_log("adopt: bad-ticket");
  }
  EXPECT_TRUE(control.requests("/api/sso/ticket").empty());
  EXPECT_TRUE(control.requests("/api/sso/client-session").empty());
}

TEST_F(SigninTasks, MintFailuresLeaveTheStoredRecordAndReleaseTheLock) {
  const json good_session = {{"user", {{"id", kUser}}}, {"token", "at-x"}, {"refreshToken", kRefresh}};
  // Changes one field of an otherwise good reply, so a failure can only come from that field. The
  // id is nested: `session_with("id", "user.42")` sets `user.id`, while other keys are set at the
  // top level.
  auto session_with = [&](const char* key, const json& value) {
    json s = good_session;
    if (std::string(key) == "id") s["user"]["id"] = value; else s[key] = value;
    return json{{"status", 200}, {"body", s}};
  };
  // `fault` is what the platform answers at `path`. In the table, 401 and 403 give "refused", a
  // 500 or a closed connection "unavailable", and a 200 with an unusable body "bad-reply". A
  // session that parses but could not make a valid record gives "no-vault".
  struct Case {
    const char* name;
    const char* path;
    json fault;
    const char* failure;
  };
  const Case cases[] = {
      {"ticket refused", "/api/sso/ticket", {{"status", 401}}, "refused"},
      {"server unreachable", "/api/sso/ticket", {{"close", true}}, "unavailable"},
      {"ticket of 15 bytes", "/api/sso/ticket", {{"status", 200}, {"body", {{"ticket", "tk-0123456789ab"}}}},
       "bad-reply"},
      {"session refused", "/api/sso/client-session", {{"status", 403}}, "refused"},
      {"session 500", "/api/sso/client-session", {{"status", 500}}, "unavailable"},
      {"session not JSON", "/api/sso/client-session", {{"status", 200}, {"body", "<html>"}}, "bad-reply"},
      {"user id breaks the record rules", "/api/sso/client-session", session_with("id", "user.42"), "no-vault"},
      {"refresh token too short", "/api/sso/client-session", session_with("refreshToken", "short"), "no-vault"},
      {"refresh token with a blank", "/api/sso/client-session",
       session_with("refreshToken", "refresh token with a blank"), "no-vault"},
  };
  // This token differs from the one the platform hands out, so a record written in spite of the
  // failure would show in the comparison.
  const std::string before = valid_record("the-record-stored-before-0001");
  secrets.push_back("the-record-stored-before-0001");
  store_raw(before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.fault(c.path, c.fault);
    auto minted = mint_task(dir, kAccess);
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error(), c.failure);
    expect_log(std::string("mint: ") + c.failure);
    EXPECT_EQ(stored(), std::vector<std::string>{before});
    // A lock left behind would also turn the next case into "busy".
    EXPECT_FALSE(lock_file_left());
    // The fault is taken back before the next case. A ticket fault left in place would stop the
    // session cases before they reached their own path.
    control.fault(c.path, nullptr);
  }
}

TEST_F(SigninTasks, MintFailsWithNoVaultWhenTheStoreCannotBeWritten) {
  // Two items that both match make the entry ambiguous, so the store fails.
  store_raw("one");
  // The ticket and session requests are left to succeed here, so "no-vault" comes from the store
  // itself and not from a rule about the record.
  store_raw("two");
  auto minted = mint_task(dir, kAccess);
  expect_log("mint: no-vault");
  ASSERT_FALSE(minted.ok());
  EXPECT_EQ(minted.error(), "no-vault");
  // Neither item is removed or merged to settle the ambiguity.
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_FALSE(lock_file_left());
}

TEST_F(SigninTasks, MintWaitsThreeSecondsForAHeldLockThenIsBusy) {
  hold_lock();
  const auto start = Clock::now();
  auto minted = mint_task(dir, kAccess);
  const auto took = Clock::now() - start;
  expect_log("mint: busy");
  ASSERT_FALSE(minted.ok());
  EXPECT_EQ(minted.error(), "busy");
  // The wait must last nearly the full three seconds; the upper bound leaves 1.5 seconds for a
  // slow machine.
  EXPECT_GE(took, 2900ms);
  EXPECT_LE(took, 4500ms);
  // The lock comes before the first request, so a mint that gives up has not asked for a ticket.
  EXPECT_TRUE(control.requests("/api/sso/ticket").empty());
  EXPECT_TRUE(lock_file_left()) << "the other holder's lock stays";
}

// A lock that cannot be made at all is "busy" for the page, as a held one is, but at once;
// the task's one log line says why, so that a sign-out that keeps failing can be traced.
TEST_F(SigninTasks, ALockThatCannotBeMadeIsBusyAndItsLogLineSaysWhy) {
  const std::string before = valid_record(kRefresh);
  store_raw(before);
  const std::string ticket = "tk-adopted-ticket-0001";
  secrets.push_back(ticket);
  // This object lives inside the test body, so it is destroyed before TearDown removes the
  // directory around it.
  testing::UnusableDirs unusable(dir / "unusable");
  for (const testing::UnusableDir& c : unusable.cases()) {
    SCOPED_TRACE(c.what);
    const auto start = Clock::now();
    // Elements of a braced list are evaluated from left to right, so the log lines come as mint,
    // adopt, forget, the order in which the loop below expects them. One wait for a held lock
    // would already break the one-second limit for all three.
    const Result<bool> results[] = {mint_task(c.dir, kAccess), adopt_task(c.dir, ticket), forget_task(c.dir)};
    EXPECT_LT(Clock::now() - start, 1s) << "no wait for what no wait cures";
    for (const Result<bool>& result : results) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "busy") << "the page's text";
    }
    // The reason in brackets is in the log only; the result above carries the bare "busy".
    for (const char* task : {"mint", "adopt", "forget"}) expect_log(std::string(task) + ": busy (" + c.logged_reason + ")");
    EXPECT_FALSE(fs::exists(c.dir / "signed-out-at"));
  }
  // In particular, forget must not delete the record without holding the lock.
  EXPECT_EQ(stored(), std::vector<std::string>{before});
  for (const char* path : {"/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout"})
    EXPECT_TRUE(control.requests(path).empty()) << path;
}

TEST_F(SigninTasks, ForgetRemovesTheRecordAndAdvancesTheMarker) {
  // The record to forget comes from a real mint, so this also shows that forget can read what mint
  // writes.
  ASSERT_TRUE(mint_task(dir, kAccess).ok());
  expect_log("mint: shared record written");
  auto removed = forget_task(dir);
  expect_log("forget: record removed");
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(control.state()["signin.logouts"], json::array({kUser})) << "the server signed the user out";
  json logout = control.requests("/api/auth/logout")[0];
  // The body is compared as text, so the order of the keys and the absence of blanks count too.
  EXPECT_EQ(logout["body"], R"({"everywhere":true,"refreshToken":")" + kRefresh + R"("})");
  EXPECT_GT(read_signed_out_at(dir), 0);
  EXPECT_FALSE(lock_file_left());
}

TEST_F(SigninTasks, ForgetWithoutAUsableRecord) {
  struct Case {
    const char* name;
    // With nullopt nothing is stored, and forget meets an entry that does not exist.
    std::optional<std::string> secret;
  };
  const Case cases[] = {
      {"no entry", std::nullopt},
      {"unparsable secret", "{not json"},
      {"record breaking a rule", valid_record("short")},
  };
  // Read before the first sign-out, as the baseline for the first pass.
  std::int64_t marker = read_signed_out_at(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.secret) store_raw(*c.secret);
    auto removed = forget_task(dir);
    expect_log("forget: no record");
    ASSERT_TRUE(removed.ok());
    // A missing or unusable record is a success with the value false, not a failure.
    EXPECT_FALSE(*removed);
    EXPECT_TRUE(stored().empty()) << "the entry is deleted all the same";
    EXPECT_GT(read_signed_out_at(dir), marker) << "every sign-out advances the marker";
    // The next pass must exceed this value even if it follows at once. The sign-out watch acts on
    // growth only, so a second sign-out with an equal marker would go unnoticed.
    marker = read_signed_out_at(dir);
  }
  // Without a usable refresh token there is nothing to send to the server.
  EXPECT_TRUE(control.requests("/api/auth/logout").empty());
}

TEST_F(SigninTasks, ForgetGoesOnWhenTheServerIsDown) {
  const json faults[] = {{{"close", true}}, {{"status", 500}}, {{"status", 401}}};
  for (const json& fault : faults) {
    SCOPED_TRACE(fault.dump());
    // Stored anew in each pass, because the forget of the pass before deleted it.
    store_raw(valid_record(kRefresh));
    control.fault("/api/auth/logout", fault);
    const std::int64_t marker = read_signed_out_at(dir);
    auto removed = forget_task(dir);
    expect_log("forget: record removed");
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
    EXPECT_TRUE(stored().empty());
    EXPECT_GT(read_signed_out_at(dir), marker);
  }
  // Three faults and three requests: each forget tries the logout once and does not repeat it.
  EXPECT_EQ(control.requests("/api/auth/logout").size(), 3u) << "the logout was tried each time";
}

TEST_F(SigninTasks, ForgetFailuresWriteNoMarker) {
  // An entry that two items match cannot be read: no-vault, and nothing changes.
  store_raw(valid_record(kRefresh));
  // Equal secrets do not help; what counts is that two items match.
  store_raw(valid_record(kRefresh));
  auto removed = forget_task(dir);
  expect_log("forget: no-vault");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "no-vault");
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
  // The read comes before the logout, so a failed read leaves the server's session alone as well.
  EXPECT_TRUE(control.requests("/api/auth/logout").empty());

  // A held lock: busy, and the context's own sign-out says so with its kind.
  hold_lock();
  SigninContext ctx = make_signin_context(dir);
  // Shortens the wait, so the held lock costs this test a tenth of a second instead of three
  // seconds.
  ctx.lock_wait = 100ms;
  // The task turns a failure into text, while this call returns the SigninFailure itself. It
  // writes no log line either: TearDown expects just the "forget: no-vault" from above.
  auto direct = sign_out_everywhere(ctx);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error(), SigninFailure::busy());
  EXPECT_EQ(direct.error().kind(), SigninFailure::Kind::Busy);
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
}

// The record loads, then the store refuses the delete: here the keyring is locked while
// the logout waits for its reply, and its unlock prompt is dismissed. Nothing is signed
// out on this machine: no marker, the record stays, and the lock is let go.
TEST_F(SigninTasks, ForgetFailsWhenTheDeleteFailsAfterTheLoad) {
  const std::string record = valid_record(kRefresh);
  store_raw(record);
  // The delayed reply holds the task between its load and its delete, which gives the other thread
  // time to lock the keyring.
  control.fault("/api/auth/logout", {{"status", 204}, {"head_delay", 2.0}});
  // The logout carries the token from the record, so once that request is seen the load is over.
  // The thread uses its own control and view, as the test's thread is inside forget_task. After 20
  // seconds it stops waiting, so the join below cannot hang on a logout that never came.
  std::thread locker([] {
    testing::PlatformControl seen;
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until && seen.requests("/api/auth/logout").empty()) std::this_thread::sleep_for(20ms);
    testing::StoreView().lock("default");
  });
  auto removed = forget_task(dir);
  locker.join();
  expect_log("forget: no-vault");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "no-vault");
  EXPECT_EQ(control.requests("/api/auth/logout").size(), 1u) << "the load found the record";
  EXPECT_FALSE(fs::exists(dir / "signed-out-at"));
  EXPECT_FALSE(lock_file_left());
  const char* password = std::getenv("TOVIK_E2E_KEYRING_PASSWORD");
  // The keyring has to be open again before `stored` can read the secret, and the tests that
  // follow need it open too.
  view.unlock("default", password ? password : "");
  EXPECT_EQ(stored(), std::vector<std::string>{record});
}

TEST(SigninFailureTexts, EachFailureHasItsText) {
  const std::pair<SigninFailure, const char*> texts[] = {
      {SigninFailure::busy(), "busy"},           {SigninFailure::refused(), "refused"},
      {SigninFailure::no_vault(), "no-vault"},   {SigninFailure::unavailable(), "unavailable"},
      {SigninFailure::bad_reply(), "bad-reply"}, {SigninFailure::bad_token(), "bad-token"},
      {SigninFailure::bad_ticket(), "bad-ticket"},
  };
  for (const auto& [failure, text] : texts) EXPECT_EQ(failure.text(), text);
  // The three HTTP failures map one to one. The last check shows that `kind` is coarser than the
  // text: "unavailable" falls under Other, while "busy" has a kind of its own.
  EXPECT_EQ(SigninFailure::from(HttpFailure::Refused), SigninFailure::refused());
  EXPECT_EQ(SigninFailure::from(HttpFailure::Unavailable), SigninFailure::unavailable());
  EXPECT_EQ(SigninFailure::from(HttpFailure::BadReply), SigninFailure::bad_reply());
  EXPECT_EQ(SigninFailure::unavailable().kind(), SigninFailure::Kind::Other);
}

}  // namespace
}  // namespace tovik::signin
