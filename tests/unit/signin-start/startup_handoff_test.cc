// The start-up hand-off on real parts: gnome-keyring on a private bus, the local HTTPS test
// platform, and a sign-in directory of the test's own.
#include "signin/startup_handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "env_guard.h"
#include "platform_control.h"
#include "signin/keyring.h"
#include "signin/record.h"
#include "signin/signout_marker.h"
#include "signin/url.h"
#include "store_view.h"
#include "tovik/build_settings.h"
#include "unusable_dirs.h"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;
namespace st = signin::testing;

// The platform is told this token is alive, and most stored records carry it. It is longer than
// the 16 byte minimum, so a record with it fails only for the reason a test arranges.
const std::string kRefresh = "refresh-token-stored-by-another-1";
const std::string kUser = "user-42";
const std::string kPanel = settings::kDefaultStartAddress;
const std::string kHost = settings::kPlatformHost;
// The path and query of the built-in start address, percent-encoded: "%2F" stands for "/" and
// "%3F" for "?". It has to change together with that address, since the hand-off test compares it
// literally.
const std::string kPanelNext = "%2Fapp%2Fvelmar%3Fstandalone%3D1%26sv%3D1.0.0.2";

// Applies no record rules, so a test can store a wrong version or a token that is too short. The
// output is the same for the same arguments, because the time is fixed at 1; tests rely on this
// when they compare the stored text to show that it was left alone.
std::string record_json(const std::string& refresh, int v = 1) {
  return json{{"v", v}, {"user_id", kUser}, {"refresh_token", refresh}, {"updated_at", 1}}.dump();
}

// Each test begins with an empty store, a reset platform and a sign-in directory path of its own.
// Whatever a start writes to standard error must be announced through expect_log in the same
// order, since TearDown compares the whole text and not just parts of it.
class StartupHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    view.clear(signin::signin_keyring_target().service);
    control.reset();
    // The session the stored record belongs to is alive on the platform.
    control.set_state({{"signin.refresh_tokens", {{kRefresh, kUser}}}});
    // A writable array is needed because mkdtemp replaces the six X characters in place.
    char name[] = "/tmp/tovik-start-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    // Only the path is set; the directory does not exist until write_marker or the code under test
    // creates it.
    dir = root / "signin";
    setenv("TOVIK_SIGNIN_DIR", dir.c_str(), 1);
    // Puts in a value the tests use for "not touched": a start that reads the marker replaces it,
    // with 0 when there is no usable marker.
    last_seen_signed_out_at.exchange(-1);
  }
  void TearDown() override {
    // Taken before secrets() is called, so that its requests to the platform and the store run
    // after the capture has ended.
    const std::string err = capture.take();
    for (const std::string& s : secrets()) {
      EXPECT_EQ(err.find(s), std::string::npos) << "standard error shows a secret";
    }
    // Full equality also catches a missing line, an extra one and a changed order.
    EXPECT_EQ(err, expected_log) << "the start's log lines";
    fs::remove_all(root);
  }
  void expect_log(const std::string& message) { expected_log += "[tovik-signin] " + message + "\n"; }

  // Every token, ticket and user id the run has seen.
  std::vector<std::string> secrets() {
    std::vector<std::string> out = {kRefresh, kUser};
    json state = control.state();
    // Kept in a named object because the loop's begin and end must come from the same one.
    const json alive = state.value("signin.refresh_tokens", json::object());
    for (auto it = alive.begin(); it != alive.end(); ++it) out.push_back(it.key());
    const json tickets = state.value("signin.tickets", json::array());
    for (const json& ticket : tickets) out.push_back(ticket.get<std::string>());
    const json asks = control.requests("/api/sso/ticket");
    // Takes the header's whole value, scheme included, as the platform received it.
    for (const json& r : asks) out.push_back(r["headers"].value("Authorization", "-"));
    for (auto& secret : stored()) out.push_back(secret);
    return out;
  }
  // Returns the raw text of the items under the sign-in service, whatever their other attributes.
  // A second item written by mistake therefore shows up in the size.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (auto& item : view.items("default"))
      if (item.attributes["service"] == signin::signin_keyring_target().service) out.push_back(item.secret);
    return out;
  }
  // Bypasses the record writer, which lets tests store text that is not UTF-8 or not a valid
  // record. The three attributes have to be those the sign-in code looks up, or it would report no
  // record.
  void store_raw(const std::string& secret) {
    view.add("default",
             {{"service", signin::signin_keyring_target().service}, {"username", "shared"}, {"target", "default"}},
             secret);
  }
  // Creates the directory if needed and replaces an earlier marker, since opening the stream
  // truncates the file.
  void write_marker(const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / "signed-out-at") << text;
  }
  bool lock_file_left() { return fs::exists(dir / "device.lock"); }

  testing::EnvGuard env{{"TOVIK_SHARED_SIGNIN", "TOVIK_SIGNIN_DIR"}};
  st::PlatformControl control;
  st::StoreView view;
  st::StderrCapture capture;
  fs::path root, dir;
  // Grows by one line with each expect_log call; a test that compares its log itself has to empty
  // it before TearDown runs.
  std::string expected_log;
};

// The rounds are chained: the second starts with the record the first one left, so it passes only
// if the rotated token was really stored and is usable.
TEST_F(StartupHandoff, StoredRecordBecomesTheHandOffAddress) {
  struct Case {
    const char* name;
    std::string start_address;
    std::string next;  // encoded
  };
  // The next value leaves out scheme, host and port but keeps query and fragment: ":443"
  // disappears, while "#top" arrives as "%23top".
  const Case cases[] = {
      {"built-in start address", kPanel, kPanelNext},
      {"another panel from the command line", "https://" + kHost + ":443/app/other?x=1#top",
       "%2Fapp%2Fother%3Fx%3D1%23top"},
  };
  std::string refresh = kRefresh;
  store_raw(record_json(refresh));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_marker("1700000000123\n");
    const std::int64_t before_ms = signin::now_ms();
    // The platform is not reset between rounds and its list of requests keeps growing, so later
    // checks count from here.
    const size_t tickets_before = control.requests("/api/sso/ticket").size();

    const std::string first = start_shared_signin(c.start_address);
    expect_log("start: shared session \u2192 ticket hand-off");

    EXPECT_EQ(last_seen_signed_out_at.load(), 1700000000123);
    json state = control.state();
    ASSERT_EQ(state["signin.tickets"].size(), 1u);
    const std::string ticket = state["signin.tickets"].back();
    // The ticket is encoded at this point, whereas c.next is encoded in the table already and
    // would be wrong if encoded again.
    EXPECT_EQ(first, std::string(settings::kPlatformServerOrigin) + "/api/sso/session?ticket=" +
                         signin::percent_encode(ticket) +
                         "&next=" + c.next);

    // The refresh token went out, the server rotated it, and the new one is what is stored.
    auto refreshes = control.requests("/api/auth/refresh");
    ASSERT_FALSE(refreshes.empty());
    // The captured body is a string inside the JSON reply, so it needs a parse of its own. The
    // last request is the one this round made.
    EXPECT_EQ(json::parse(refreshes.back()["body"].get<std::string>())["refreshToken"], refresh);
    // Exactly one live token means that the old one was replaced and not kept beside the new one.
    ASSERT_EQ(state["signin.refresh_tokens"].size(), 1u);
    const std::string rotated = state["signin.refresh_tokens"].begin().key();
    ASSERT_EQ(stored().size(), 1u);
    json record = json::parse(stored()[0]);
    // The time cannot be known beforehand, so it is copied from the record itself and bounded
    // separately below. The rest must match exactly, and an additional member would fail too.
    EXPECT_EQ(record, (json{{"v", 1}, {"user_id", kUser}, {"refresh_token", rotated},
                            {"updated_at", record["updated_at"]}}));
    EXPECT_GE(record["updated_at"].get<std::int64_t>(), before_ms);
    // The ticket was asked for with the access token of the refresh, exactly as it came.
    auto asks = control.requests("/api/sso/ticket");
    ASSERT_EQ(asks.size(), tickets_before + 1);
    EXPECT_TRUE(asks.back()["headers"]["Authorization"].get<std::string>().starts_with("Bearer at-"));
    EXPECT_FALSE(lock_file_left());
    refresh = rotated;
    // Drops the used ticket, because the next round expects to find exactly one.
    control.set_state({{"signin.tickets", json::array()}});
  }
}

TEST_F(StartupHandoff, EveryFailureOpensTheStartAddressWithItsReason) {
  // One byte below the shortest token a record may hold, so the refresh succeeds but its result
  // cannot be stored.
  const std::string short_token = "rt-0123456789ab";  // 15 bytes
  const std::string short_ticket = "tk-0123456789ab";
  ASSERT_EQ(short_token.size(), 15u);
  // What the start should leave in the store: the text as it was, nothing, or a record with the
  // token the platform issued during the refresh.
  enum class After { Unchanged, Deleted, Rotated };
  struct Case {
    const char* name;
    std::optional<std::string> secret;  // stored before the start
    const char* fault_path;
    // Used only when fault_path is set; the rows without a path leave the platform answering
    // normally.
    json fault;
    const char* reason;
    After record;
    bool refreshed;  // a refresh request went out
    bool ticket;     // a ticket request went out
  };
  // The rows separate a refusal from a failure. A 401, a 403 or a token the server does not know
  // deletes the record, while a 500, a closed connection or an unreadable reply counts as offline
  // and keeps it. If the refresh worked and only the ticket failed, the record must already hold
  // the rotated token, as the old one is no longer alive.
  const Case cases[] = {
      {"no record", std::nullopt, nullptr, nullptr, "no-record", After::Unchanged, false, false},
      {"record of version 2", record_json(kRefresh, 2), nullptr, nullptr, "no-record", After::Unchanged, false, false},
      {"record breaking a rule", record_json("short"), nullptr, nullptr, "no-record", After::Unchanged, false, false},
      {"store cannot be read", std::string("\xff not UTF-8"), nullptr, nullptr, "no-vault", After::Unchanged, false,
       false},
      {"refresh refused", record_json(kRefresh), "/api/auth/refresh", {{"status", 401}}, "refused", After::Deleted,
       true, false},
      {"refresh token unknown to the server", record_json("refresh-token-the-server-forgot"), nullptr, nullptr,
       "refused", After::Deleted, true, false},
      {"refresh answered 500", record_json(kRefresh), "/api/auth/refresh", {{"status", 500}}, "offline",
       After::Unchanged, true, false},
      {"server unreachable", record_json(kRefresh), "/api/auth/refresh", {{"close", true}}, "offline",
       After::Unchanged, true, false},
      {"refresh reply not JSON", record_json(kRefresh), "/api/auth/refresh", {{"status", 200}, {"body", "<html>"}},
       "offline", After::Unchanged, true, false},
      {"refreshed token of 15 bytes", record_json(kRefresh), "/api/auth/refresh",
       {{"status", 200}, {"body", {{"token", "at-1"}, {"refreshToken", short_token}}}}, "no-vault",
       After::Unchanged, true, false},
      {"ticket refused", record_json(kRefresh), "/api/sso/ticket", {{"status", 403}}, "refused", After::Deleted, true,
       true},
      {"ticket of 15 bytes", record_json(kRefresh), "/api/sso/ticket",
       {{"status", 200}, {"body", {{"ticket", short_ticket}}}}, "offline", After::Rotated, true, true},
      {"ticket answered 503", record_json(kRefresh), "/api/sso/ticket", {{"status", 503}}, "offline", After::Rotated,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.clear(signin::signin_keyring_target().service);
    // Clears the earlier row's requests and fault, which lets the counts below be absolute; the
    // live token has to be set again after it.
    control.reset();
    control.set_state({{"signin.refresh_tokens", {{kRefresh, kUser}}}});
    if (c.secret) store_raw(*c.secret);
    if (c.fault_path) control.fault(c.fault_path, c.fault);
    write_marker("42\n");
    last_seen_signed_out_at.exchange(-1);
    // Captures this row alone. The output does not reach the fixture's own capture, so
    // expected_log is emptied at the end of the row and TearDown expects no text.
    st::StderrCapture row_capture;

    EXPECT_EQ(start_shared_signin(kPanel), kPanel);
    expect_log(std::string("start: own sign-in (") + c.reason + ")");

    EXPECT_EQ(last_seen_signed_out_at.load(), 42) << "the marker is taken in whatever follows";
    EXPECT_EQ(control.requests("/api/auth/refresh").size(), c.refreshed ? 1u : 0u);
    EXPECT_EQ(control.requests("/api/sso/ticket").size(), c.ticket ? 1u : 0u);
    switch (c.record) {
      case After::Unchanged:
        EXPECT_EQ(stored(), c.secret ? std::vector<std::string>{*c.secret} : std::vector<std::string>{});
        break;
      case After::Deleted:
        EXPECT_TRUE(stored().empty());
        break;
      case After::Rotated: {
        ASSERT_EQ(stored().size(), 1u);
        // The row began with one live token and the refresh replaced it, so the first key is the
        // new one.
        const std::string rotated = control.state()["signin.refresh_tokens"].begin().key();
        EXPECT_EQ(json::parse(stored()[0])["refresh_token"], rotated);
        break;
      }
    }
    EXPECT_FALSE(lock_file_left());
    const std::string err = row_capture.take();
    for (const std::string& s : secrets()) EXPECT_EQ(err.find(s), std::string::npos) << "standard error shows a secret";
    EXPECT_EQ(err, expected_log);
    expected_log.clear();
  }
}

// The refresh succeeds, then the store refuses the rotated record: here the keyring is
// locked while the refresh waits for its reply, and its unlock prompt is dismissed. The old
// record stays as it was, and no ticket is asked for.
TEST_F(StartupHandoff, AStoreThatFailsAfterTheRefreshKeepsTheOldRecord) {
  const std::string record = record_json(kRefresh);
  store_raw(record);
  // Holds the reply back so that the other thread has time to see the request and lock the keyring
  // before the rotated record is written.
  control.fault("/api/auth/refresh", {{"head_delay", 2.0}});
  std::thread locker([] {
    // The thread makes its own control and store objects and so shares none of the fixture's while
    // the start is running.
    st::PlatformControl seen;
    // The limit keeps the join below from hanging if no refresh is ever sent; the keyring is then
    // locked anyway and the thread ends.
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until && seen.requests("/api/auth/refresh").empty()) std::this_thread::sleep_for(20ms);
    st::StoreView().lock("default");
  });
  EXPECT_EQ(start_shared_signin(kPanel), kPanel);
  // Joined before any check, so that the lock is known to be done and no early return can destroy
  // a running thread, which would end the whole process.
  locker.join();
  expect_log("start: own sign-in (no-vault)");
  EXPECT_EQ(control.requests("/api/auth/refresh").size(), 1u);
  EXPECT_FALSE(control.state()["signin.refresh_tokens"].contains(kRefresh)) << "the server rotated the token";
  EXPECT_TRUE(control.requests("/api/sso/ticket").empty());
  EXPECT_FALSE(lock_file_left());
  const char* password = std::getenv("TOVIK_E2E_KEYRING_PASSWORD");
  // The store has to be open again before its items can be read and compared.
  view.unlock("default", password ? password : "");
  EXPECT_EQ(stored(), std::vector<std::string>{record});
}

TEST_F(StartupHandoff, ARefusedRecordIsGoneForTheNextStart) {
  store_raw(record_json(kRefresh));
  control.fault("/api/auth/refresh", {{"status", 401}});
  EXPECT_EQ(start_shared_signin(kPanel), kPanel);
  EXPECT_EQ(start_shared_signin(kPanel), kPanel);
  expect_log("start: own sign-in (refused)");
  expect_log("start: own sign-in (no-record)");
  // Two starts but one request: the second found no record and had nothing to send. The 401 alone
  // would have given "refused" twice.
  EXPECT_EQ(control.requests("/api/auth/refresh").size(), 1u);
}

TEST_F(StartupHandoff, AHeldLockIsWaitedForThreeSecondsThenBusy) {
  store_raw(record_json(kRefresh));
  write_marker("7\n");
  // Needs the directory that write_marker has just made; the stream does not create one, and
  // without it no lock would be held.
  std::ofstream(dir / "device.lock") << "1\n";  // another shell's, fresh
  const auto start = Clock::now();
  EXPECT_EQ(start_shared_signin(kPanel), kPanel);
  const auto took = Clock::now() - start;
  expect_log("start: own sign-in (busy)");
  // The window around three seconds leaves a little room below for timer differences and more
  // above for a slow machine.
  EXPECT_GE(took, 2900ms);
  EXPECT_LE(took, 4500ms);
  EXPECT_EQ(last_seen_signed_out_at.load(), 7) << "the marker is read before the lock";
  EXPECT_TRUE(control.requests("/api/auth/refresh").empty());
  EXPECT_EQ(stored(), std::vector<std::string>{record_json(kRefresh)});
  EXPECT_TRUE(lock_file_left()) << "the other holder's lock stays";
}

// A lock that cannot be made at all is "busy", as a held one is, but at once; the start's
// one log line keeps its words and adds the lock's reason after a colon.
TEST_F(StartupHandoff, ALockThatCannotBeMadeIsBusyAndTheLogLineSaysWhy) {
  store_raw(record_json(kRefresh));
  // Being local, it is destroyed before TearDown runs. The immutable flags are thus off by the
  // time the directory tree is removed, which would otherwise fail.
  st::UnusableDirs unusable(root / "unusable");
  for (const st::UnusableDir& c : unusable.cases()) {
    SCOPED_TRACE(c.what);
    setenv("TOVIK_SIGNIN_DIR", c.dir.c_str(), 1);
    last_seen_signed_out_at.exchange(-1);
    const auto start = Clock::now();
    EXPECT_EQ(start_shared_signin(kPanel), kPanel);
    // Two seconds lies below the three that a held lock is waited for, so a start that did wait
    // would fail here.
    EXPECT_LT(Clock::now() - start, 2s) << "a lock that cannot be made is not waited on";
    expect_log("start: own sign-in (busy): " + c.logged_reason);
    EXPECT_EQ(last_seen_signed_out_at.load(), 0) << "no usable marker reads as 0";
  }
  // Checked once for all the rows: none of these starts may have sent the token, because the lock
  // comes before the refresh.
  EXPECT_TRUE(control.requests("/api/auth/refresh").empty());
  EXPECT_EQ(stored(), std::vector<std::string>{record_json(kRefresh)});
}

TEST_F(StartupHandoff, SwitchedOffTouchesNothing) {
  store_raw(record_json(kRefresh));
  write_marker("99\n");
  // Removes the marker and its directory, so that a directory found after the loop could only have
  // been made by a start.
  fs::remove_all(dir);
  // White space around the zero is ignored, both a blank before it and a line break after it.
  for (const char* off : {"0", " 0", "0\n"}) {
    SCOPED_TRACE(off);
    setenv("TOVIK_SHARED_SIGNIN", off, 1);
    EXPECT_EQ(start_shared_signin(kPanel), kPanel);
    expect_log("start: off");
  }
  // Still the value from SetUp; a start that had looked for the marker would have stored 0.
  EXPECT_EQ(last_seen_signed_out_at.load(), -1);
  EXPECT_FALSE(fs::exists(dir)) << "no sign-in directory is made";
  EXPECT_TRUE(control.requests("/api/auth/refresh").empty());
  EXPECT_EQ(stored(), std::vector<std::string>{record_json(kRefresh)});

  // Only a single zero switches the hand-off off: "00" and "false" leave it on.
  for (const char* on : {"", "1", "00", "false"}) {
    SCOPED_TRACE(on);
    setenv("TOVIK_SHARED_SIGNIN", on, 1);
    control.set_state({{"signin.refresh_tokens", {{kRefresh, kUser}}}});
    // A 500 gives each start a distinct outcome and leaves the stored record in place, so the next
    // value can be tried with the same one.
    control.fault("/api/auth/refresh", {{"status", 500}});
    EXPECT_EQ(start_shared_signin(kPanel), kPanel);
    expect_log("start: own sign-in (offline)");
  }
}

}  // namespace
}  // namespace tovik
