// The sign-in exchanges against the local HTTPS test platform, reached under the real
// platform host name inside the test's private network.
#include "signin/exchanges.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform_control.h"

namespace tovik::signin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string kAccess = "access-token-for-the-test-0001";
const std::string kTicket16 = "tk-0123456789abc";  // 16 bytes

// Each test gets a fresh fixture. Standard error is captured from construction until TearDown,
// which searches it for every string in secrets. A test that receives a new token or ticket has to
// add it to that list, or a leak of it would go unnoticed.
class SigninNet : public ::testing::Test {
 protected:
  void SetUp() override { control.reset(); }
  void TearDown() override {
    const std::string err = capture.take();
    for (const std::string& s : secrets) EXPECT_EQ(err.find(s), std::string::npos) << "standard error shows a secret";
  }
  // A client with the sign-in's own settings but a short request timeout, so the deadlines
  // are seen without waiting eight seconds each time.
  static HttpClient quick_client(std::chrono::milliseconds limit = 600ms) {
    HttpSettings s;
    s.request_timeout = limit;
    return HttpClient(s);
  }
  void reply_with(const std::string& path, int status, const json& body, json extra = json::object()) {
    // The keys in extra are merged last, so they replace a status or body given by the other
    // arguments.
    json fault = {{"status", status}, {"body", body}};
    fault.update(extra);
    control.fault(path, fault);
  }
  json only_request(const std::string& path) {
    json all = control.requests(path);
    // The size check does not stop the test. With no request logged, an empty object comes back,
    // and looking up a key in it yields null, so the caller's comparison fails without indexing an
    // empty array.
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? json::object() : all[0];
  }

  testing::PlatformControl control;
  testing::StderrCapture capture;
  std::vector<std::string> secrets = {kAccess, kTicket16, "user-1"};
};

TEST_F(SigninNet, ClientSettings) {
  HttpClient client = signin_http_client();
  EXPECT_TRUE(client.usable());
  EXPECT_EQ(client.settings().connect_timeout, 4000ms);
  EXPECT_EQ(client.settings().request_timeout, 8000ms);
  EXPECT_EQ(client.settings().user_agent, "TovikDesktop-Signin/0.1.0");
  HttpSettings fallback = HttpSettings::library_defaults();
  EXPECT_EQ(fallback.request_timeout, 30000ms);
  EXPECT_EQ(fallback.connect_timeout, 0ms);
  EXPECT_EQ(fallback.user_agent, "");
}

// One whole sign-in against the platform's real routes, and what each request looked like.
TEST_F(SigninNet, TicketSessionRefreshAndLogoutAgainstThePlatform) {
  HttpClient client = signin_http_client();
  auto ticket = request_ticket(client, kAccess);
  ASSERT_TRUE(ticket.ok());
  EXPECT_GE(ticket->size(), 16u);
  secrets.push_back(*ticket);

  auto session = exchange_ticket_for_session(client, *ticket);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->user_id, "user-1");
  secrets.push_back(session->refresh_token);
  secrets.push_back(session->token);
  // This second exchange also lands in the request log, which is why the client-session request is
  // read below with requests()[0] and not with only_request().
  EXPECT_EQ(exchange_ticket_for_session(client, *ticket).error(), HttpFailure::Refused) << "a ticket is one-time";

  // The refresh token must change on refresh. The logout then uses the new one, so the whole chain
  // from ticket to logout is tied together by values the platform itself handed out.
  auto refreshed = refresh_session(client, session->refresh_token);
  ASSERT_TRUE(refreshed.ok());
  EXPECT_NE(refreshed->refresh_token, session->refresh_token);
  secrets.push_back(refreshed->refresh_token);
  logout_everywhere(client, refreshed->refresh_token);
  // logout_everywhere reports no result, so the platform's own state is the evidence: exactly one
  // logout, and for the user of this session.
  EXPECT_EQ(control.state()["signin.logouts"], json::array({"user-1"}));

  json t = only_request("/api/sso/ticket");
  // Bodies are compared as text, not as parsed JSON, so key order and the absence of blanks are
  // part of what is checked.
  EXPECT_EQ(t["body"], R"({"panel":"pelu-desktop"})");
  EXPECT_EQ(t["headers"]["Authorization"], "Bearer " + kAccess);
  EXPECT_EQ(t["headers"]["User-Agent"], "TovikDesktop-Signin/0.1.0");
  EXPECT_EQ(t["headers"]["Accept"], "*/*");
  EXPECT_EQ(t["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(t["method"], "POST");
  EXPECT_EQ(t["host"], "app.tovik.example");
  json s = control.requests("/api/sso/client-session")[0];
  EXPECT_EQ(s["body"], R"({"ticket":")" + *ticket + R"("})");
  // The ticket in the body is the only credential here; the access token must not travel with it.
  EXPECT_FALSE(s["headers"].contains("Authorization"));
  EXPECT_EQ(only_request("/api/auth/refresh")["body"], R"({"refreshToken":")" + session->refresh_token + R"("})");
  EXPECT_EQ(only_request("/api/auth/logout")["body"],
            R"({"everywhere":true,"refreshToken":")" + refreshed->refresh_token + R"("})");
}

// The status is judged before the body: 401 and 403 give Refused and other statuses outside
// success give Unavailable, even when the body holds a good ticket. A success status with an
// unusable body gives BadReply.
TEST_F(SigninNet, TicketReplies) {
  struct Case {
    const char* name;
    int status;
    json body;
    std::optional<HttpFailure> failure;
  };
  // A string body is sent as raw text, which the cases with blanks or a byte-order mark depend on.
  // The numeric ticket has 19 digits, so its type fails it and not its length. In the NUL case the
  // length 32 is 29 bytes of JSON, the NUL and two more bytes; without it the string would end at
  // the NUL and the reply would look good.
  const Case cases[] = {
      {"401", 401, {{"ticket", kTicket16}}, HttpFailure::Refused},
      {"403", 403, {{"ticket", kTicket16}}, HttpFailure::Refused},
      {"500", 500, {{"ticket", kTicket16}}, HttpFailure::Unavailable},
      {"404", 404, "missing", HttpFailure::Unavailable},
      {"302 is not followed", 302, "", HttpFailure::Unavailable},
      {"empty array", 200, json::array(), HttpFailure::BadReply},
      {"not JSON", 200, "<html>ticket</html>", HttpFailure::BadReply},
      {"two JSON texts", 200, R"({"ticket":"tk-0123456789abc"} {})", HttpFailure::BadReply},
      {"no ticket", 200, {{"tickets", kTicket16}}, HttpFailure::BadReply},
      {"ticket a number", 200, {{"ticket", 1234567890123456789}}, HttpFailure::BadReply},
      {"15 bytes", 200, {{"ticket", kTicket16.substr(1)}}, HttpFailure::BadReply},
      {"16 bytes", 200, {{"ticket", kTicket16}, {"more", {1, 2}}}, std::nullopt},
      {"201 with blanks around", 201, " \n{\"ticket\":\"tk-0123456789abc\"}\n ", std::nullopt},
      {"byte-order mark first", 200, "\xEF\xBB\xBF{\"ticket\":\"tk-0123456789abc\"}", HttpFailure::BadReply},
      {"NUL and more after the text", 200, std::string("{\"ticket\":\"tk-0123456789abc\"}\0{}", 32),
       HttpFailure::BadReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply_with("/api/sso/ticket", c.status, c.body);
    HttpClient client = signin_http_client();
    auto ticket = request_ticket(client, kAccess);
    if (c.failure) {
      // The fatal check comes first because error() and the value are each meaningful in one
      // outcome only. A failure here ends the test, so the remaining cases do not run.
      ASSERT_FALSE(ticket.ok());
      EXPECT_EQ(ticket.error(), *c.failure);
    } else {
      ASSERT_TRUE(ticket.ok());
      EXPECT_EQ(*ticket, kTicket16);
    }
  }
}

TEST_F(SigninNet, ClientSessionReplies) {
  const json good = {{"user", {{"id", "user-7"}}}, {"token", "at"}, {"refreshToken", "rt"}};
  // Changes one value, nested or not, in a copy of the good reply. Each bad case therefore differs
  // from an accepted reply in a single place, and the failure can be put down to that place.
  auto with = [&](const json::json_pointer& at, const json& value) {
    json j = good;
    j[at] = value;
    return j;
  };
  auto without = [&](const char* key) {
    json j = good;
    j.erase(key);
    return j;
  };
  struct Case {
    const char* name;
    json body;
    bool ok;
  };
  // The three strings are held to different rules: token and refreshToken may be empty but must be
  // present as strings, while the user id must also be non-empty. A good object wrapped in an
  // array is still refused.
  const Case cases[] = {
      {"complete", good, true},
      {"empty token", with("/token"_json_pointer, ""), true},
      {"empty refresh token", with("/refreshToken"_json_pointer, ""), true},
      {"empty user id", with("/user/id"_json_pointer, ""), false},
      {"user id a number", with("/user/id"_json_pointer, 7), false},
      {"user a string", with("/user"_json_pointer, "user-7"), false},
      {"no user", without("user"), false},
      {"no token", without("token"), false},
      {"token null", with("/token"_json_pointer, nullptr), false},
      {"no refresh token", without("refreshToken"), false},
      {"an array", json::array({good}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply_with("/api/sso/client-session", 200, c.body);
    HttpClient client = signin_http_client();
    auto session = exchange_ticket_for_session(client, kTicket16);
    ASSERT_EQ(session.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(session->user_id, "user-7");
      // Compared with the body that was sent, so the empty-token cases also prove that an empty
      // string arrives as an empty string.
      EXPECT_EQ(session->token, c.body["token"].get<std::string>());
      EXPECT_EQ(session->refresh_token, c.body["refreshToken"].get<std::string>());
    } else {
      EXPECT_EQ(session.error(), HttpFailure::BadReply);
    }
  }
}

TEST_F(SigninNet, RefreshReplies) {
  struct Case {
    const char* name;
    int status;
    json body;
    std::optional<HttpFailure> failure;
  };
  // Unlike the session exchange, a refresh needs no user: null is accepted there. The 401 case
  // carries both tokens, so a client that read the body before the status would wrongly succeed.
  const Case cases[] = {
      {"complete", 200, {{"token", "at-2"}, {"refreshToken", "rt-2"}, {"user", nullptr}}, std::nullopt},
      {"refused", 401, {{"token", "at-2"}, {"refreshToken", "rt-2"}}, HttpFailure::Refused},
      {"no refresh token", 200, {{"token", "at-2"}}, HttpFailure::BadReply},
      {"token an object", 200, {{"token", json::object()}, {"refreshToken", "rt-2"}}, HttpFailure::BadReply},
      {"503", 503, "", HttpFailure::Unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply_with("/api/auth/refresh", c.status, c.body);
    HttpClient client = signin_http_client();
    auto tokens = refresh_session(client, "rt-1");
    if (c.failure) {
      ASSERT_FALSE(tokens.ok());
      EXPECT_EQ(tokens.error(), *c.failure);
    } else {
      ASSERT_TRUE(tokens.ok());
      EXPECT_EQ(tokens->token, "at-2");
      EXPECT_EQ(tokens->refresh_token, "rt-2");
    }
  }
}

// The token goes out exactly as given; one that cannot stand in a header never leaves.
TEST_F(SigninNet, AuthorizationValue) {
  struct Case {
    const char* name;
    std::string token;
    bool sent;
  };
  // Tab is the one control character that passes. The NUL case needs its explicit length 7; built
  // from the bare literal, the token would stop at "abc" and be sent.
  const Case cases[] = {
      {"blanks kept", " " + kAccess + " ", true},
      {"tab is allowed", kAccess + "\tx", true},
      {"line feed", kAccess + "\nX-Injected: 1", false},
      {"carriage return", kAccess + "\r", false},
      {"NUL", std::string("abc\0def", 7), false},
      {"DEL", kAccess + "\x7f", false},
  };
  // The fault is set once, with no count, and has to answer both of the cases that are sent.
  reply_with("/api/sso/ticket", 200, {{"ticket", kTicket16}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is not cleared between cases, so each one is measured against the count before it.
    // The two sent cases take it from 0 to 2, and the four others must leave it at 2.
    const size_t before = control.requests("/api/sso/ticket").size();
    HttpClient client = signin_http_client();
    auto ticket = request_ticket(client, c.token);
    json log = control.requests("/api/sso/ticket");
    if (c.sent) {
      ASSERT_TRUE(ticket.ok());
      ASSERT_EQ(log.size(), before + 1);
      EXPECT_EQ(log.back()["headers"]["Authorization"], "Bearer " + c.token);
    } else {
      ASSERT_FALSE(ticket.ok());
      // A token that cannot be sent gives the same failure as a network fault, so only the
      // unchanged log shows that no request was made.
      EXPECT_EQ(ticket.error(), HttpFailure::Unavailable);
      EXPECT_EQ(log.size(), before) << "nothing may reach the server";
    }
  }
}

TEST_F(SigninNet, BodiesAreCompactJsonWithEscapedUntrimmedStrings) {
  reply_with("/api/sso/client-session", 200, {{"user", {{"id", "u"}}}, {"token", ""}, {"refreshToken", ""}});
  HttpClient client = signin_http_client();
  const std::string ticket = " a\"b\\c/ذ\x01 ";
  ASSERT_TRUE(exchange_ticket_for_session(client, ticket).ok());
  EXPECT_EQ(only_request("/api/sso/client-session")["body"], "{\"ticket\":\" a\\\"b\\\\c/ذ\\u0001 \"}");
}

// Head and body each get the request timeout of their own: a reply that takes most of it
// for each still succeeds, one that overruns either fails with its own failure.
TEST_F(SigninNet, HeadAndBodyDeadlines) {
  struct Case {
    const char* name;
    json fault;
    std::optional<HttpFailure> failure;
    // limit is the client's request timeout; at_least and at_most bound the measured time. In the
    // slow case 1.6 s for the head and 1.6 s for the body make at least 3.2 s, which can only
    // succeed under a 3 s limit if the body gets a fresh one.
    std::chrono::milliseconds limit, at_least, at_most;
  };
  const json ticket = {{"ticket", std::string(64, 't')}};
  // The request limit also holds the connection and its TLS handshake, which a busy machine
  // stretches to half a second and more: a reply meant to come in time leaves that much and
  // more to spare, and one that is not waited for ends well before its limit.
  const Case cases[] = {
      {"head never comes", {{"head_delay", "never"}}, HttpFailure::Unavailable, 1200ms, 1200ms, 2500ms},
      {"body stalls", {{"body_stall", "never"}}, HttpFailure::BadReply, 1200ms, 1200ms, 2500ms},
      {"slow head, then slow body, each in time, longer than the limit together",
       {{"head_delay", 1.6}, {"body_stall", 1.6}}, std::nullopt, 3000ms, 3200ms, 5000ms},
      {"refusal is not waited for", {{"status", 403}, {"body", ticket}, {"body_stall", "never"}},
       HttpFailure::Refused, 3000ms, 0ms, 2000ms},
      {"connection closed", {{"close", true}}, HttpFailure::Unavailable, 3000ms, 0ms, 2000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json fault = c.fault;
    // Faults without a status get a 200 reply with a 64-byte ticket, long enough to be accepted,
    // so only the delay or the closed connection can make them fail. The refusal case keeps its
    // own 403.
    if (!fault.contains("status")) fault.update({{"status", 200}, {"body", ticket}});
    control.fault("/api/sso/ticket", fault);
    HttpClient client = quick_client(c.limit);
    const auto start = Clock::now();
    auto result = request_ticket(client, kAccess);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    if (c.failure) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.failure);
    } else {
      EXPECT_TRUE(result.ok());
    }
    control.reset();  // releases the stalled server thread
  }
}

// Uses the real client to show that the 8000 ms setting is in force, not merely stored; the upper
// bound leaves one second for overhead.
TEST_F(SigninNet, TheSigninClientGivesUpOnAMissingHeadAfterEightSeconds) {
  control.fault("/api/sso/ticket", {{"head_delay", "never"}});
  HttpClient client = signin_http_client();
  const auto start = Clock::now();
  auto ticket = request_ticket(client, kAccess);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), HttpFailure::Unavailable);
  EXPECT_GE(took, 8000ms);
  EXPECT_LE(took, 9000ms);
}

// The server sends the head and half the body, then closes the connection: the body can
// never be whole, and that is known at once, not at the deadline.
TEST_F(SigninNet, ABodyCutOffPartWayIsABadReply) {
  control.fault("/api/sso/ticket", {{"status", 200},
                                    {"body", {{"ticket", std::string(64, 't')}}},
                                    {"body_stall", "never"},
                                    {"times", 1}});
  // A reset ends the stall by closing the connection. It is made once the fault has been
  // taken for the request (its count is down), so the server has begun the cut reply.
  std::thread cutter([] {
    // The thread has its own control object, so nothing is shared with the test's thread while
    // that one is blocked in the request.
    testing::PlatformControl cut;
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
      const json faults = cut.state().value("faults", json::object());
      // A missing entry counts as 1, so polling goes on until the platform reports the fault with
      // its count at 0. The 20 s bound lets the thread finish, and the join return, even if that
      // never happens.
      if (faults.value("POST /api/sso/ticket", json::object()).value("times", 1) == 0) break;
      std::this_thread::sleep_for(20ms);
    }
    cut.reset();
  });
  HttpClient client = signin_http_client();
  const auto start = Clock::now();
  auto ticket = request_ticket(client, kAccess);
  const auto took = Clock::now() - start;
  // Joined before the first fatal check: an ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  cutter.join();
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), HttpFailure::BadReply);
  EXPECT_LT(took, 6000ms) << "the end of the connection is not waited out to the 8 s deadline";
}

// A connection that is never accepted: the 4 s connect limit ends the request, well before
// the 8 s request timeout would. This test's own network has a listener on the platform's
// address whose accept queue is full, so a further connect stays unanswered.
TEST_F(SigninNet, ConnectLimitOfFourSeconds) {
  // Carries the result out of the thread, so that the checks on it run in the test's own thread.
  std::promise<std::pair<std::optional<HttpFailure>, std::chrono::milliseconds>> outcome;
  // Namespaces belong to a thread: only this one moves into the new network.
  std::thread([&] {
    // Every early exit goes through here and fills the promise, otherwise get() below would throw.
    // Refused with 0 ms matches none of the final expectations.
    auto fail = [&](const char* what) {
      ADD_FAILURE() << what << ": " << std::strerror(errno);
      outcome.set_value({HttpFailure::Refused, 0ms});
    };
    if (::unshare(CLONE_NEWNET) != 0) return fail("unshare the network");
    const int ctl = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (ctl < 0 || ::ioctl(ctl, SIOCGIFFLAGS, &lo) != 0) return fail("read the loopback flags");
    lo.ifr_flags |= IFF_UP;
    if (::ioctl(ctl, SIOCSIFFLAGS, &lo) != 0) return fail("bring the loopback up");
    ::close(ctl);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(443);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 0) != 0)
      return fail("listen on 127.0.0.1:443");
    // A backlog of 0 holds one connection; once it is queued, further handshakes go unanswered.
    std::vector<int> fillers;
    // The first connect fills the queue and the second meets it full. They are non-blocking
    // because the second would otherwise hang here, and the pause gives each handshake time to
    // settle before the next step.
    for (int i = 0; i < 2; ++i) {
      fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      (void)::connect(fillers.back(), reinterpret_cast<sockaddr*>(&at), sizeof at);
      std::this_thread::sleep_for(100ms);
    }
    HttpClient client = signin_http_client();
    const auto start = Clock::now();
    auto ticket = request_ticket(client, kAccess);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    for (int fd : fillers) ::close(fd);
    ::close(listener);
    outcome.set_value({ticket.ok() ? std::nullopt : std::optional(ticket.error()), took});
  }).join();
  const auto [failure, took] = outcome.get_future().get();
  EXPECT_EQ(failure, HttpFailure::Unavailable);
  // 100 ms of tolerance below the 4 s limit; the upper bound stays under 8 s, so a pass cannot
  // come from the request timeout.
  EXPECT_GE(took, 3900ms);
  EXPECT_LE(took, 6000ms);
}

// Whatever becomes of it, a logout returns without reading the reply.
TEST_F(SigninNet, LogoutEndsTheSameWayWhateverTheReply) {
  struct Case {
    const char* name;
    json fault;
  };
  // The first case passes a null fault and stands for the ordinary success. The others fail at
  // different points: the status, the head, the body and the connection.
  const Case cases[] = {
      {"succeeds", json()},
      {"500", {{"status", 500}}},
      {"times out", {{"head_delay", "never"}}},
      {"body never read", {{"status", 200}, {"body", std::string(4096, 'x')}, {"body_stall", "never"}}},
      {"closed", {{"close", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control.fault("/api/auth/logout", c.fault);
    HttpClient client = quick_client(600ms);
    const auto start = Clock::now();
    logout_everywhere(client, "rt-for-logout-00000");
    EXPECT_LE(Clock::now() - start, 1500ms);
    // Exactly one request is expected in every round, so the reset at the end of the round has to
    // clear the log as well as the fault.
    EXPECT_EQ(control.requests("/api/auth/logout").size(), 1u) << "the request went out";
    control.reset();
  }
}

// Moving from a client is what makes it unusable. It must then report Unavailable like any failed
// connection, while the object that took over stays usable.
TEST_F(SigninNet, UnusableClientFailsWithoutSending) {
  HttpClient client = signin_http_client();
  HttpClient moved = std::move(client);
  EXPECT_FALSE(client.usable());
  EXPECT_EQ(request_ticket(client, kAccess).error(), HttpFailure::Unavailable);
  EXPECT_TRUE(control.requests("/api/sso/ticket").empty());
  EXPECT_TRUE(moved.usable());
}

}  // namespace
}  // namespace tovik::signin
