#pragma once
// A small blocking HTTP/1.1 client over a plain socket, so tests see exactly
// what goes over the wire (status, raw headers, chunked or sized bodies).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // de-chunked, not decompressed
  bool chunked = false;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(const std::string& name) const;
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port, std::string host = "127.0.0.1");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request on the kept-alive connection (connecting first when
  // needed) and reads its answer. Throws when the connection fails.
  HttpResponse request(const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = {});
  // Sends raw bytes without waiting for an answer; false when the
  // connection broke before all of them were sent.
  bool send(const std::string& bytes);
  // Sends raw bytes and reads one answer (for malformed requests).
  HttpResponse raw(const std::string& bytes, bool head = false);

  HttpResponse get(const std::string& target) { return request("GET", target); }
  HttpResponse post_json(const std::string& target, const std::string& body) {
    return request("POST", target, {{"Content-Type", "application/json"}}, body);
  }

  // Raw bytes received until `text` has arrived, the connection closed, or
  // no byte came for the wait; consumes them.
  std::string read_until(const std::string& text, int timeout_ms = 5000);
  // True when the server has closed the connection (reads EOF).
  bool closed_by_peer(int timeout_ms = 2000);
  void close();

 private:
  void connect();
  HttpResponse read_response(bool head);
  std::string read_line();
  std::string read_exact(std::size_t n);
  bool fill();

  std::uint16_t port_;
  std::string host_;
  int fd_ = -1;
  std::string buffer_;
};

// gunzip for checking compressed answers: one gzip stream, its checksum and
// length checked, and nothing after it; throws otherwise.
std::string gunzip(const std::string& data);

}  // namespace testing_support
