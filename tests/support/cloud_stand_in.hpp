#pragma once
// A stand-in for the cloud service on a free loopback port, over plain HTTP
// or HTTPS. It records every request and answers as the test tells it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct CannedAnswer {
  enum class Delivery {
    Whole,        // status line, headers and body
    HeadersOnly,  // the header block announcing the body, then silence
    Nothing,      // no answer at all; the connection stays open
  };
  unsigned status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  Delivery delivery = Delivery::Whole;
};

// What an HTTPS stand-in presents: its certificate chain and key, in PEM.
struct TlsIdentity {
  std::string certificate_chain;
  std::string private_key;
};

class CloudStandIn {
 public:
  CloudStandIn();                                 // plain HTTP
  explicit CloudStandIn(const TlsIdentity& tls);  // HTTPS
  ~CloudStandIn();
  CloudStandIn(const CloudStandIn&) = delete;
  CloudStandIn& operator=(const CloudStandIn&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;
  // How the following requests are answered (until then: 200, empty body).
  void answer(CannedAnswer canned);

  std::vector<SeenRequest> requests() const;
  std::size_t connections() const;
  // HTTPS: per handshake that offered any, the application protocols offered.
  std::vector<std::vector<std::string>> offered_protocols() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
