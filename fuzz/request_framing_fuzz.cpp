// The server fed with raw bytes on a connection, as a client would send
// them: one in-process service (the real server, router and a few real
// routes) on a loopback port, started once. Each input is written on a fresh
// connection whose write side is then shut, and the answer is read until
// the server closes. Checked: nothing crashes; every connection ends; the
// answer is a sequence of whole HTTP/1.x responses, one for each request
// the server read (as Beast frames the same bytes), and none is a server
// error except the documented 501 (a transfer coding it does not support)
// and 503 (no room left for request bodies).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "models/ingest_json.hpp"
#include "routes/handlers.hpp"
#include "routes/query_records.hpp"
#include "support/test_server.hpp"

namespace bhttp = boost::beast::http;

namespace {

using namespace std::chrono_literals;

// Routes of each kind: inline, on the store with a JSON record, a list with a query
// record, any JSON value, and no input.
const std::vector<routes::ApiRoute>& fuzz_routes() {
  static const std::vector<routes::ApiRoute> table = {
      {"GET", "/api/health", routes::inline_route(routes::health)},
      {"GET", "/api/ads", routes::list_route<routes::FromQuery>(routes::get_ads)},
      {"POST", "/api/ingest", routes::store_route<routes::FromJson>(routes::ingest_batch)},
      {"POST", "/api/settings/scoring",
       routes::store_route<routes::FromJson>(routes::post_scoring_weights)},
      {"POST", "/api/update-ranks", routes::store_route(routes::update_ranks)},
  };
  return table;
}

testing_support::TestServer& server() {
  static testing_support::TestServer instance({
      .pool_wait = 5s,
      .worker_threads = 2,
      .limits = {.idle_timeout = 2s,
                 .header_timeout = 2s,
                 .body_timeout = 2s,
                 .write_timeout = 2s,
                 .body_memory = 256 * 1024,
                 .refused_body_drain = 64 * 1024,
                 .refused_body_wait = 200ms},
      .routes = &fuzz_routes(),
  });
  return instance;
}

class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    fuzz::check(fd_ >= 0, "no socket");
    const timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    bind_source();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // libFuzzer's timer signal may interrupt the call; the connection
      // then completes on its own.
      if (errno != EINTR) fuzz::fail("cannot connect to the server", std::strerror(errno));
      await_connected();
    }
  }
  ~Connection() { ::close(fd_); }

  // Writes what the server takes; it may close before reading all of it.
  void send_all_then_shut(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd_, SHUT_WR);
  }

  // Everything until the server closes; `whole` is false when the
  // connection was reset, which may cut the answer short.
  std::string receive_all(bool& whole) {
    std::string answer;
    char chunk[16384];
    for (;;) {
      const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) {
        answer.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        fuzz::fail("the server kept the connection open", answer);
      }
      whole = got == 0;
      return answer;
    }
  }

 private:
  void await_connected() {
    pollfd ready{fd_, POLLOUT, 0};
    int polled = 0;
    do {
      polled = ::poll(&ready, 1, 10'000);
    } while (polled < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (polled != 1 || error != 0) {
      fuzz::fail("cannot connect to the server", std::strerror(polled == 1 ? error : ETIMEDOUT));
    }
  }

  // This side closes first (it shuts its write side before the server
  // does), so each connection leaves a port of its source address waiting
  // out its time. Spreading the connections over many loopback source
  // addresses keeps a long run at a thousand connections a second from
  // running out of ports.
  void bind_source() {
    static std::uint32_t next = 0;
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + next++ % 250);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      fuzz::fail("cannot bind a loopback source address", std::strerror(errno));
    }
  }

  int fd_;
};

// The methods of the requests Beast frames in `bytes`, in order, as the
// server reads them.
std::vector<bhttp::verb> requests_in(std::string_view bytes) {
  std::vector<bhttp::verb> methods;
  while (!bytes.empty()) {
    bhttp::request_parser<bhttp::empty_body> head;
    head.header_limit(64 * 1024);
    head.body_limit(boost::none);
    head.eager(false);
    boost::beast::error_code ec;
    std::size_t used = head.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !head.is_header_done()) break;
    methods.push_back(head.get().method());
    bytes.remove_prefix(used);
    if (head.is_done()) continue;
    // A body longer than what is left cannot be whole (and a huge declared
    // length must not be reserved).
    const auto length = head.content_length();
    if (length && *length > bytes.size()) break;
    bhttp::request_parser<bhttp::string_body> body(std::move(head));
    body.body_limit(bytes.size());
    body.eager(true);
    used = body.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !body.is_done()) break;
    bytes.remove_prefix(used);
  }
  return methods;
}

bool documented_status(unsigned status) {
  return status < 500 || status == 501 || status == 503;
}

void check_answer(std::string_view input, std::string_view answer, bool whole) {
  const auto methods = requests_in(input);
  std::size_t index = 0;
  while (!answer.empty()) {
    fuzz::check(answer.starts_with("HTTP/1.1 ") || answer.starts_with("HTTP/1.0 "),
                "an answer without an HTTP/1.x status line", answer);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    const bool head = index < methods.size() && methods[index] == bhttp::verb::head;
    parser.skip(head);
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(answer.data(), answer.size()), ec);
    if (ec == bhttp::error::need_more && !whole) return;
    if (!ec && !parser.is_done() && parser.is_header_done() && parser.need_eof()) {
      parser.put_eof(ec);
      if (!ec) answer = {};
    }
    fuzz::check(!ec && parser.is_done(), "an answer that does not parse: " + ec.message(), answer);
    const unsigned status = parser.get().result_int();
    fuzz::check(documented_status(status), "a server error", answer.substr(0, used));
    if (status >= 200) ++index;
    answer.remove_prefix(std::min(used, answer.size()));
  }
  fuzz::check(index <= methods.size() + 1, "more answers than requests");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Connection connection(server().port());
  connection.send_all_then_shut(input);
  bool whole = true;
  const std::string answer = connection.receive_all(whole);
  check_answer(input, answer, whole);
  return 0;
}
