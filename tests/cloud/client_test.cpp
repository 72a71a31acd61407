// The cloud client against stand-ins on loopback: what each endpoint sends,
// how answers and failures come back, time-outs, and whom it trusts.

#include "cloud/client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/roots.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/test_ca.hpp"

using testing_support::CannedAnswer;
using testing_support::CloudStandIn;
using testing_support::TestCa;

namespace {

using namespace std::chrono_literals;

// For the tests of the time-out itself.
constexpr cloud::Timeouts kShortTimeouts{.key_check = 300ms, .push = 300ms, .deploy = 300ms};
// Every other exchange (a TLS handshake included) gets all the time a slow,
// sanitized, loaded machine may need; none of them waits for it to pass.
constexpr cloud::Timeouts kPatientTimeouts{.key_check = 30s, .push = 30s, .deploy = 30s};

// Builds a link to the local server with the given roots (none by default) and the patient
// time-outs unless a test passes others.
cloud::Link link_to(const CloudStandIn& stand_in, std::string_view roots = {},
                    const cloud::Timeouts& timeouts = kPatientTimeouts) {
  return cloud::Link{stand_in.base_url(), roots, timeouts};
}

// One row of the endpoint table: how to call the endpoint and what the server should see. An unset
// user_agent or content_type means the request must not carry that header, while accept is checked
// only when set. reads_body says whether the outcome keeps the answer's body.
struct Endpoint {
  std::string name;
  std::function<cloud::Outcome(cloud::CloudClient&, std::string_view key)> call;
  std::string method;
  std::string target;
  std::optional<std::string> accept;
  std::optional<std::string> user_agent;
  std::optional<std::string> content_type;
  std::string body;
  bool reads_body;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const Endpoint& e, std::ostream* os) {
  *os << e.name;
}

const std::string kPushBody = R"({"ads":[{"headline":"Win"}],"network":"taboola"})";
const std::string kDeployBody = R"({"message":"Deploy this","source":"morvi"})";

// Only Deploy reads the answer's body, and only KeyCheck sends an Accept header and neither
// User-Agent nor Content-Type.
const Endpoint kEndpoints[] = {
    {"KeyCheck", [](cloud::CloudClient& c, std::string_view key) { return c.check_key(key); },
     "GET", "/api/morvi/data", "application/json", std::nullopt, std::nullopt, "", false},
    {"Push", [](cloud::CloudClient& c, std::string_view key) { return c.push(key, kPushBody); },
     "POST", "/api/morvi/ingest", std::nullopt, "qelvo-morvi/1.0", "application/json", kPushBody,
     false},
    {"Deploy",
     [](cloud::CloudClient& c, std::string_view key) { return c.deploy(key, kDeployBody); }, "POST",
     "/api/cli/chat", std::nullopt, "qelvo-morvi/1.0", "application/json", kDeployBody, true},
};

class Endpoints : public testing::TestWithParam<Endpoint> {
 protected:
  std::string url(const CloudStandIn& stand_in) const {
    return stand_in.base_url() + GetParam().target;
  }
};

// Names each instantiated test after its endpoint, so a failure reads as, for example,
// Cloud/Endpoints.SendTheirMethodHeadersAndBody/Push.
std::string endpoint_name(const testing::TestParamInfo<Endpoint>& endpoint) {
  return endpoint.param.name;
}

// Runs every TEST_P below once for each of the three endpoints.
INSTANTIATE_TEST_SUITE_P(Cloud, Endpoints, testing::ValuesIn(kEndpoints), endpoint_name);

TEST_P(Endpoints, SendTheirMethodHeadersAndBody) {
  const auto& endpoint = GetParam();
  CloudStandIn stand_in;
  cloud::CloudClient client(link_to(stand_in));
  // The key holds a tab, spaces and a non-ASCII letter, none of which a header value forbids, so
  // it must reach the server byte for byte.
  const std::string key = "qk_live a\tb \xC3\xBC";

  ASSERT_TRUE(endpoint.call(client, key).has_value());

  const auto seen = stand_in.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, endpoint.method);
  EXPECT_EQ(seen[0].target, endpoint.target);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + key);
  if (endpoint.accept) {
    EXPECT_EQ(seen[0].header("Accept"), endpoint.accept);
  }
  EXPECT_EQ(seen[0].header("User-Agent"), endpoint.user_agent);
  EXPECT_EQ(seen[0].header("Content-Type"), endpoint.content_type);
  // No Expect header may be sent, so the body follows the headers without waiting for an interim
  // answer.
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].body, endpoint.body);
}

TEST_P(Endpoints, AnswerWithTheStatusAndOnlyTheBodiesTheyRead) {
  const auto& endpoint = GetParam();
  CloudStandIn stand_in;
  cloud::CloudClient client(link_to(stand_in));
  const std::pair<unsigned, std::string> answers[] = {
      {200, R"({"model":"m","reply":"done"})"}, {401, "no"}, {404, ""}, {500, "broken"}};
  for (const auto& [status, body] : answers) {
    stand_in.answer({.status = status, .body = body});
    const auto outcome = endpoint.call(client, "key");
    ASSERT_TRUE(outcome.has_value()) << status << ": " << outcome.error().description;
    EXPECT_EQ(outcome->status, status);
    EXPECT_EQ(outcome->is_success(), status == 200);
    // Endpoints that do not read the body report none, even when the server sent one.
    EXPECT_EQ(outcome->body, endpoint.reads_body ? std::optional(body) : std::nullopt) << status;
  }
  // Each answer was given to exactly one request: nothing was sent twice.
  EXPECT_EQ(stand_in.requests().size(), std::size(answers));
}

TEST_P(Endpoints, RedirectIsTheAnswer) {
  CloudStandIn stand_in;
  cloud::CloudClient client(link_to(stand_in));
  stand_in.answer({.status = 302, .headers = {{"Location", stand_in.base_url() + "/elsewhere"}}});

  const auto outcome = GetParam().call(client, "key");

  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status, 302u);
  // The redirect is not followed: the 302 itself is the outcome and only one request arrives.
  EXPECT_EQ(stand_in.requests().size(), 1u);
}

TEST_P(Endpoints, KeyThatAHeaderCannotCarryFailsBeforeAnythingIsSent) {
  CloudStandIn stand_in;
  cloud::CloudClient client(link_to(stand_in));
  const std::vector<std::string> keys = {
      "a\nb", "qk\r\nX-Injected: 1", std::string("\0k", 2), "\x01", "key\x1f", "key\x7f"};
  for (const auto& key : keys) {
    const auto outcome = GetParam().call(client, key);
    ASSERT_TRUE(outcome.has_error());
    EXPECT_EQ(outcome.error().description, "builder error for url (" + url(stand_in) + ")");
  }
  // Not even a connection was opened for any of them.
  EXPECT_EQ(stand_in.connections(), 0u);
}

TEST_P(Endpoints, SilentCloudFailsAtTheTimeOut) {
  CloudStandIn stand_in;
  // The server takes the request but never answers, so only the 300 ms time-out ends the call.
  stand_in.answer({.delivery = CannedAnswer::Delivery::Nothing});
  cloud::CloudClient client(link_to(stand_in, {}, kShortTimeouts));

  const auto outcome = GetParam().call(client, "secret-key");

  ASSERT_TRUE(outcome.has_error());
  EXPECT_EQ(outcome.error().description, "error sending request for url (" + url(stand_in) + ")");
  // The request itself arrived, once.
  EXPECT_EQ(stand_in.requests().size(), 1u);
}

// The header block is the answer; a body that never comes leaves it unread.
TEST_P(Endpoints, BodyThatNeverComesLeavesTheAnswerWithoutBody) {
  CloudStandIn stand_in;
  stand_in.answer(
      {.status = 200, .body = "never sent", .delivery = CannedAnswer::Delivery::HeadersOnly});
  cloud::CloudClient client(link_to(stand_in, {}, kShortTimeouts));

  const auto outcome = GetParam().call(client, "key");

  ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
  EXPECT_EQ(outcome->status, 200u);
  // The headers were received, so when the short time-out cuts off the body, the outcome still
  // succeeds but has no body, even for Deploy.
  EXPECT_EQ(outcome->body, std::nullopt);
}

TEST_P(Endpoints, UnreachableCloudIsASendError) {
  // A port that was free a moment ago: nothing listens there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the system pick a free port. Closing the socket without listening
  // leaves nothing on that port, so connecting to it fails.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  cloud::CloudClient client(cloud::Link{base, {}, kShortTimeouts});

  const auto outcome = GetParam().call(client, "secret-key");

  ASSERT_TRUE(outcome.has_error());
  EXPECT_EQ(outcome.error().description,
            "error sending request for url (" + base + GetParam().target + ")");
}

TEST_P(Endpoints, AbandonedClientSendsNothing) {
  CloudStandIn stand_in;
  cloud::CloudClient client(link_to(stand_in));
  std::atomic<bool> abandoned{true};
  // The flag is already set, so the call fails before any connection is made.
  client.abandon_when(abandoned);

  const auto outcome = GetParam().call(client, "key");

  ASSERT_TRUE(outcome.has_error());
  EXPECT_EQ(outcome.error().description, "error sending request for url (" + url(stand_in) + ")");
  EXPECT_EQ(stand_in.connections(), 0u);
}

// With a time-out far beyond the test's run time, only abandoning can end
// the request.
TEST_P(Endpoints, AbandoningEndsARequestInFlight) {
  CloudStandIn stand_in;
  stand_in.answer({.delivery = CannedAnswer::Delivery::Nothing});
  constexpr cloud::Timeouts kForever{.key_check = 1h, .push = 1h, .deploy = 1h};
  cloud::CloudClient client(cloud::Link{stand_in.base_url(), {}, kForever});
  std::atomic<bool> abandoned{false};
  client.abandon_when(abandoned);
  // Sets the flag only once the server has seen the request, so the abandoning happens while the
  // call waits for an answer.
  std::thread abandon([&] {
    while (stand_in.requests().empty()) std::this_thread::sleep_for(10ms);
    abandoned = true;
  });

  const auto outcome = GetParam().call(client, "key");
  abandon.join();

  ASSERT_TRUE(outcome.has_error());
  EXPECT_EQ(outcome.error().description, "error sending request for url (" + url(stand_in) + ")");
}

// Test servers use an empty link so that no test reaches out by mistake.
TEST(CloudLink, WithoutBaseAddressSendsNothing) {
  // A default Link has an empty base address, so the URL in the error is the bare target.
  cloud::CloudClient client(cloud::Link{});
  const auto outcome = client.push("key", kPushBody);
  ASSERT_TRUE(outcome.has_error());
  EXPECT_EQ(outcome.error().description, "builder error for url (/api/morvi/ingest)");
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Saves any earlier value so that the destructor restores it, or unsets the variable when there
  // was none.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class CloudTls : public testing::Test {
 protected:
  // The two authorities are made once for the whole suite and freed when it ends.
  static void SetUpTestSuite() {
    authority = new TestCa();
    stranger = new TestCa();
  }
  static void TearDownTestSuite() {
    delete authority;
    delete stranger;
  }
  static inline TestCa* authority = nullptr;  // issued the stand-in's certificate
  static inline TestCa* stranger = nullptr;   // an authority the stand-in has nothing from
};

// With the issuing root given, the handshake succeeds and the body arrives intact.
TEST_F(CloudTls, ServerVerifiedAgainstTheGivenRootsSpeaksHttp11) {
  CloudStandIn stand_in(authority->server());
  cloud::CloudClient client(link_to(stand_in, authority->root_pem()));

  const auto outcome = client.deploy("key", kDeployBody);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
  EXPECT_EQ(outcome->status, 200u);
  ASSERT_EQ(stand_in.requests().size(), 1u);
  EXPECT_EQ(stand_in.requests()[0].body, kDeployBody);
  // The client's handshake offered exactly one application protocol, HTTP/1.1.
  EXPECT_EQ(stand_in.offered_protocols(), std::vector<std::vector<std::string>>{{"http/1.1"}});
}

TEST_F(CloudTls, ServerFromAnotherAuthorityIsRefused) {
  CloudStandIn stand_in(authority->server());
  // Where a client that read the system's store would find the stand-in's root.
  const ScopedEnv cert_file("SSL_CERT_FILE", authority->root_file().string());
  const ScopedEnv cert_dir("SSL_CERT_DIR", authority->folder().string());
  // None of these verifies the server, even though the environment points at its root: the roots
  // in the environment are not used.
  const std::pair<std::string, std::string_view> cases[] = {
      {"built-in roots", cloud::builtin_roots()},
      {"another authority", stranger->root_pem()},
      {"no roots", {}},
  };
  for (const auto& [name, roots] : cases) {
    cloud::CloudClient client(link_to(stand_in, roots));
    const auto outcome = client.check_key("secret-key");
    ASSERT_TRUE(outcome.has_error()) << name;
    EXPECT_EQ(outcome.error().description,
              "error sending request for url (" + stand_in.base_url() + "/api/morvi/data)")
        << name;
  }
  // The stand-in counts a connection on its own thread, maybe after the
  // client has already given up on it.
  for (int i = 0; i < 3000 && stand_in.connections() < std::size(cases); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Every case did connect, and no request got past the failed handshake.
  EXPECT_EQ(stand_in.connections(), std::size(cases));
  EXPECT_TRUE(stand_in.requests().empty());
}

}  // namespace
