#pragma once
// CloudClient: the service's one way to the Qelvo cloud service. It knows the
// three endpoints, the headers each carries and how long each may take; what
// a caller makes of an answer is up to the caller.
//
// Every call is synchronous on the caller's thread and may take up to its
// time-out, so callers run it on the blocking pool, never on a server thread.
// One client serves one caller at a time; requests made through one client
// may share a connection. Nothing is retried and nothing is logged: failure
// descriptions name at most the URL, never a header, so the key stays out of
// every message.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace cloud {

// The origin every cloud request goes to.
inline constexpr std::string_view kBaseUrl = "https://api.qelvo.com";

// How long each request may take, from the start of connecting until the
// answer has arrived (and, for the deploy request, its body too).
struct Timeouts {
  std::chrono::milliseconds key_check = std::chrono::seconds(10);
  std::chrono::milliseconds push = std::chrono::seconds(15);
  std::chrono::milliseconds deploy = std::chrono::seconds(30);
};

// Where the client goes and whom it trusts. The program uses builtin_link();
// tests point a client at a stand-in of their own.
struct Link {
  std::string base_url;        // scheme and host (and port), no trailing slash
  std::string_view roots_pem;  // the only roots a server is verified against
  Timeouts timeouts;
};

Link builtin_link();

// An answer from the cloud. `body` is set only for a request that reads its
// body, and only when the whole body could be read.
struct Answer {
  unsigned status = 0;
  std::optional<std::string> body{};

  bool is_success() const { return status >= 200 && status <= 299; }
};

// A request that got no answer. `description` is one line such as
// "error sending request for url (https://host/path)".
struct TransportError {
  std::string description;
};

[[noreturn]] void throw_exception_from_error(const TransportError& e,
                                             const boost::source_location& loc);

using Outcome = boost::system::result<Answer, TransportError>;

class CloudClient {
 public:
  explicit CloudClient(const Link& link);
  ~CloudClient();
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  // GET /api/morvi/data with Accept "application/json". The body is not read.
  Outcome check_key(std::string_view api_key);
  // POST /api/morvi/ingest with the JSON body. The answer's body is not read.
  Outcome push(std::string_view api_key, std::string_view json_body);
  // POST /api/cli/chat with the JSON body; the answer's body is read.
  Outcome deploy(std::string_view api_key, std::string_view json_body);

  // Once `flag` is set, a request in flight ends at its next wait (within
  // about a second) and later ones are not sent; both fail as "error sending
  // request". For work that the program drops when it ends. `flag` must
  // outlive the client.
  void abandon_when(const std::atomic<bool>& flag);

 private:
  struct Request;
  class Transfer;
  Outcome send(const Request& request);

  std::string base_url_;
  Timeouts timeouts_;
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace cloud
