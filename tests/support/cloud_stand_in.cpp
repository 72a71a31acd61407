#include "support/cloud_stand_in.hpp"

#include <openssl/ssl.h>

#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace testing_support {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

bool same_name(std::string_view a, std::string_view b) {
  // HTTP field names compare case-insensitively. The cast to unsigned char keeps tolower defined
  // for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Waits until the client closes the connection (or the stand-in stops).
template <class Stream>
asio::awaitable<void> hold(Stream& stream) {
  char byte = 0;
  for (;;) {
    // Reads and discards one byte at a time; any error, including the end of stream when the
    // client closes, ends the wait.
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), kAsTuple);
    if (ec) co_return;
  }
}

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

struct CloudStandIn::Impl {
  // Declared first so that it outlives the connections torn down with `io`.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  // Port 0 lets the system pick a free port. The next member reads it back, which relies on
  // acceptor being declared before port.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  const std::uint16_t port = acceptor.local_endpoint().port();
  std::thread thread;

  mutable std::mutex mutex;
  CannedAnswer canned;
  std::vector<SeenRequest> seen;
  std::vector<std::vector<std::string>> offered;
  // Counts every accepted socket, including those whose TLS handshake then fails.
  std::size_t accepted = 0;

  void start() {
    asio::co_spawn(io, accept_loop(), asio::detached);
    // The accept loop is queued before run starts, so run has work and does not return at once.
    // The TLS context is already set when the thread begins.
    thread = std::thread([this] { io.run(); });
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAsTuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        ++accepted;
      }
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    // A failed handshake ends the connection without recording a request.
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAsTuple);
    if (!ec) co_await serve(stream);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> request;
      // The buffer lives across requests, so bytes of a next request read along with the previous
      // one are kept.
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, request, kAsTuple);
      if (ec) co_return;
      // record copies the canned reply under the lock, so a later call to answer does not change a
      // response already being built.
      const CannedAnswer answer = record(request);
      if (answer.delivery == CannedAnswer::Delivery::Nothing) {
        // The request is recorded but never answered, and the connection is held until the client
        // gives up.
        co_await hold(stream);
        co_return;
      }
      bhttp::response<bhttp::string_body> response;
      response.version(11);
      response.result(answer.status);
      for (const auto& [name, value] : answer.headers) response.set(name, value);
      response.body() = answer.body;
      // Sets Content-Length from the body, so a HeadersOnly answer announces a body that never
      // follows.
      response.prepare_payload();
      response.keep_alive(request.keep_alive());
      if (answer.delivery == CannedAnswer::Delivery::HeadersOnly) {
        bhttp::response_serializer<bhttp::string_body> serializer(response);
        auto [write_ec, written] = co_await bhttp::async_write_header(stream, serializer, kAsTuple);
        // After the header block the connection is held, leaving the client waiting for the
        // announced body.
        if (!write_ec) co_await hold(stream);
        co_return;
      }
      auto [write_ec, written] = co_await bhttp::async_write(stream, response, kAsTuple);
      // The loop serves the next request on the same connection only when the client asked to keep
      // it alive.
      if (write_ec || !request.keep_alive()) co_return;
    }
  }

  CannedAnswer record(const bhttp::request<bhttp::string_body>& request) {
    SeenRequest seen_request{.method = std::string(request.method_string()),
                             .target = std::string(request.target()),
                             .headers = {},
                             .body = request.body()};
    for (const auto& field : request) {
      seen_request.headers.emplace_back(std::string(field.name_string()),
                                        std::string(field.value()));
    }
    // The SeenRequest is built outside the lock; only the push and the copy of the reply are
    // guarded.
    std::lock_guard lock(mutex);
    seen.push_back(std::move(seen_request));
    return canned;
  }

  // Records the protocols a client offers and picks http/1.1 when offered.
  static int select_protocol(SSL*, const unsigned char** out, unsigned char* out_size,
                             const unsigned char* in, unsigned in_size, void* arg) {
    auto& self = *static_cast<Impl*>(arg);
    std::vector<std::string> protocols;
    // ALPN lists are a length byte followed by that many name bytes. The bound stops at a
    // truncated entry instead of reading past in_size. For example, 02 'h' '2' 08 "http/1.1" gives
    // h2 and http/1.1.
    for (unsigned at = 0; at < in_size && at + 1 + in[at] <= in_size; at += 1 + in[at]) {
      protocols.emplace_back(reinterpret_cast<const char*>(in + at + 1), in[at]);
    }
    {
      std::lock_guard lock(self.mutex);
      self.offered.push_back(protocols);
    }
    // The server's own list in the same format: a length byte of 8, then http/1.1. Subtracting 1
    // from sizeof drops the string's terminating zero.
    static const unsigned char kHttp11[] = "\x08http/1.1";
    unsigned char* chosen = nullptr;
    // Without a common protocol the callback declines, and the handshake goes on without ALPN.
    if (SSL_select_next_proto(&chosen, out_size, kHttp11, sizeof kHttp11 - 1, in, in_size) !=
        OPENSSL_NPN_NEGOTIATED) {
      return SSL_TLSEXT_ERR_NOACK;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
  }
};

CloudStandIn::CloudStandIn() : impl_(std::make_unique<Impl>()) {
  impl_->start();
}

CloudStandIn::CloudStandIn(const TlsIdentity& identity) : impl_(std::make_unique<Impl>()) {
  // The certificate, key and ALPN callback are set before start, so the I/O thread never sees a
  // half-built context.
  auto& tls = impl_->tls.emplace(asio::ssl::context::tls_server);
  tls.use_certificate_chain(asio::buffer(identity.certificate_chain));
  tls.use_private_key(asio::buffer(identity.private_key), asio::ssl::context::pem);
  SSL_CTX_set_alpn_select_cb(tls.native_handle(), &Impl::select_protocol, impl_.get());
  impl_->start();
}

CloudStandIn::~CloudStandIn() {
  // stop makes run return so join finishes even while connections are still being held.
  impl_->io.stop();
  impl_->thread.join();
}

std::string CloudStandIn::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void CloudStandIn::answer(CannedAnswer canned) {
  std::lock_guard lock(impl_->mutex);
  impl_->canned = std::move(canned);
}

std::vector<SeenRequest> CloudStandIn::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t CloudStandIn::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::vector<std::vector<std::string>> CloudStandIn::offered_protocols() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->offered;
}

}  // namespace testing_support
