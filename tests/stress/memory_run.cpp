// The memory run: the service's peak resident memory over a large store
// under clients that mix every route, and over large ad lists read by many
// clients at once.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "stress/ad_batch.hpp"
#include "stress/proc_usage.hpp"
#include "stress/request_kinds.hpp"
#include "stress/runs.hpp"
#include "stress/service.hpp"

namespace stress {

namespace {

namespace fs = std::filesystem;
using testing_support::HttpClient;

// The mix: a store of 20,000 ads, 16 clients, every kind of request.
constexpr int kMixAds = 20000;
constexpr int kMixBatchSize = 50;
constexpr int kMixClients = 16;
constexpr int kMixRounds = 48;
constexpr std::size_t kMixPeakBoundKib = 400 * 1024;

// The large lists: ads whose raw data is near the largest an ingest takes,
// listed whole by 8 clients at once.
constexpr int kLargeAds = 300;
constexpr std::size_t kLargeRawData = 1900 * 1000;
constexpr int kLargeReaders = 8;
constexpr std::size_t kLargePeakBoundKib = 1024 * 1024;

// The burst: ingests at once of bodies near the largest an ingest takes,
// each of ads that hold only a short fingerprint, the most ads a body can
// carry (a few bytes of JSON each, a whole record each once parsed).
constexpr int kBurstClients = 30;
constexpr std::size_t kBurstBodyBytes = 2'090'000;
constexpr std::size_t kBurstPeakBoundKib = 512 * 1024;

std::string mib(std::size_t kib) {
  return std::to_string(kib / 1024) + " MiB";
}

void write_dashboard(const fs::path& base) {
  fs::create_directories(base);
  std::ofstream(base / "dashboard.html") << "<html><body>dashboard</body></html>";
}

// What a client saw of one large answer, read to its end without keeping it.
struct ListRead {
  std::string status_line;
  std::size_t body_bytes = 0;
  std::size_t ads = 0;
  char first = 0;
  char last = 0;
};

// GET over HTTP/1.0, so that the body is every byte after the head however
// the service frames it; counts the ads of our fingerprint prefix as the
// bytes go by.
ListRead read_large_list(const std::string& target, const std::string& marker) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ListRead read;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return read;
  }
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), 0);
  std::string head;
  std::string carry;  // the end of the last piece, for a marker split between pieces
  bool in_body = false;
  std::vector<char> piece(256 * 1024);
  for (ssize_t got; (got = ::recv(fd, piece.data(), piece.size(), 0)) > 0;) {
    std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
    if (!in_body) {
      head.append(bytes);
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_body = true;
      read.status_line = head.substr(0, head.find("\r\n"));
      bytes = std::string_view(head).substr(end + 4);
    }
    if (bytes.empty()) continue;
    if (read.body_bytes == 0) read.first = bytes.front();
    read.last = bytes.back();
    read.body_bytes += bytes.size();
    std::string window = carry + std::string(bytes);
    for (auto at = window.find(marker); at != std::string::npos; at = window.find(marker, at + 1)) {
      ++read.ads;
    }
    const std::size_t keep = std::min(window.size(), marker.size() - 1);
    carry = window.substr(window.size() - keep);
    if (!head.empty() && in_body) head.clear();
  }
  ::close(fd);
  return read;
}

// 20,000 ads, then every kind of request from 16 clients at once.
void mix(const fs::path& dir, RunReport& report) {
  const fs::path base = dir / "memory-mix";
  write_dashboard(base);
  Service service(base / "data", base / "logs");
  Tally tally;
  std::vector<Batch> seed;
  for (int b = 0; b < kMixAds / kMixBatchSize; ++b) {
    seed.push_back(make_batch("M-b" + std::to_string(b) + "-", kMixBatchSize));
  }
  {
    std::vector<std::jthread> ingests;
    for (int c = 0; c < kMixClients; ++c) {
      ingests.emplace_back([&, c] {
        HttpClient client(kPort);
        for (std::size_t b = static_cast<std::size_t>(c); b < seed.size(); b += kMixClients) {
          send(client, tally, post_json("/api/ingest", seed[b].body));
        }
      });
    }
  }
  {
    HttpClient client(kPort);
    send(client, tally, {"POST", "/api/score-all"});
  }
  const std::size_t seeded = peak_resident_kib(service.pid());
  run_kinds(every_kind(seed), kMixRounds, kMixClients, tally);
  const std::size_t peak = peak_resident_kib(service.pid());
  const std::size_t after = resident_kib(service.pid());
  service.stop();

  report.lines.push_back("mix: " + std::to_string(kMixAds) + " ads, " +
                         std::to_string(kMixClients) + " clients, " + std::to_string(kMixRounds) +
                         " rounds of every kind: peak resident " + mib(seeded) +
                         " after seeding, " + mib(peak) + " after the mix, resident at the end " +
                         mib(after) + " (bound " + mib(kMixPeakBoundKib) + ")");
  if (peak > kMixPeakBoundKib) {
    report.faults.push_back("the mix took the service to " + mib(peak) + " resident");
  }
  for (auto& fault : tally.faults()) report.faults.push_back("mix: " + fault);
}

// 300 ads of 1.9 MB, listed whole by 8 clients at once.
void large_lists(const fs::path& dir, RunReport& report) {
  const fs::path base = dir / "memory-large";
  write_dashboard(base);
  Service service(base / "data", base / "logs");
  Tally tally;
  {
    HttpClient client(kPort);
    const std::string raw(kLargeRawData, 'r');
    for (int i = 0; i < kLargeAds; ++i) {
      send(client, tally,
           post_json("/api/ingest", R"({"ads":[{"fingerprint":"L-)" + std::to_string(i) +
                                        R"(","headline":"large )" + std::to_string(i) +
                                        R"(","raw_data":")" + raw + R"("}]})"));
    }
  }
  const std::size_t seeded = peak_resident_kib(service.pid());
  std::vector<ListRead> reads(kLargeReaders);
  {
    std::vector<std::jthread> readers;
    for (int r = 0; r < kLargeReaders; ++r) {
      readers.emplace_back([&, r] {
        reads[static_cast<std::size_t>(r)] =
            read_large_list("/api/ads?limit=2000", R"("fingerprint":"L-)");
      });
    }
  }
  const std::size_t peak = peak_resident_kib(service.pid());
  service.stop();

  report.lines.push_back("large lists: " + std::to_string(kLargeReaders) + " clients at once, " +
                         std::to_string(kLargeAds) + " ads of " +
                         std::to_string(kLargeRawData / 1000) + " kB each, " +
                         std::to_string(reads[0].body_bytes / (1024 * 1024)) +
                         " MiB an answer: peak resident " + mib(seeded) + " after seeding, " +
                         mib(peak) + " after the lists (bound " + mib(kLargePeakBoundKib) + ")");
  for (const auto& read : reads) {
    if (read.status_line != "HTTP/1.0 200 OK" || read.ads != kLargeAds || read.first != '[' ||
        read.last != ']' || read.body_bytes != reads[0].body_bytes) {
      report.faults.push_back("a large list came back as \"" + read.status_line + "\" with " +
                              std::to_string(read.ads) + " ads in " +
                              std::to_string(read.body_bytes) + " bytes");
    }
  }
  if (peak > kLargePeakBoundKib) {
    report.faults.push_back("the large lists took the service to " + mib(peak) + " resident");
  }
  for (auto& fault : tally.faults()) report.faults.push_back("large lists: " + fault);
}

// The body of one burst client: ads {"fingerprint":"<letter><4 digits>"}.
std::string burst_body(int client, int& ads) {
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  const char letter =
      client < 26 ? static_cast<char>('A' + client) : static_cast<char>('a' + client - 26);
  std::string body = R"({"ads":[)";
  for (ads = 0; body.size() < kBurstBodyBytes; ++ads) {
    if (ads) body += ',';
    body += R"({"fingerprint":")";
    body += letter;
    for (int place = 36 * 36 * 36; place > 0; place /= 36) body += kDigits[(ads / place) % 36];
    body += R"("})";
  }
  return body + "]}";
}

// Fingerprint-only batches of 2 MB from 30 clients at once.
void ingest_burst(const fs::path& dir, RunReport& report) {
  const fs::path base = dir / "memory-burst";
  write_dashboard(base);
  int ads = 0;
  std::vector<std::string> bodies;
  for (int c = 0; c < kBurstClients; ++c) bodies.push_back(burst_body(c, ads));
  Service service(base / "data", base / "logs");
  Tally tally;
  const std::size_t started = peak_resident_kib(service.pid());
  {
    std::vector<std::jthread> clients;
    for (const auto& body : bodies) {
      clients.emplace_back([&] {
        HttpClient client(kPort);
        send(client, tally, post_json("/api/ingest", body));
      });
    }
  }
  const std::size_t peak = peak_resident_kib(service.pid());
  const std::size_t after = resident_kib(service.pid());
  service.stop();

  report.lines.push_back("ingest burst: " + std::to_string(kBurstClients) + " clients at once, " +
                         std::to_string(ads) + " ads in " + std::to_string(bodies[0].size()) +
                         " bytes each: peak resident " + mib(started) + " at start, " + mib(peak) +
                         " after the burst, resident at the end " + mib(after) + " (bound " +
                         mib(kBurstPeakBoundKib) + ")");
  if (peak > kBurstPeakBoundKib) {
    report.faults.push_back("the ingest burst took the service to " + mib(peak) + " resident");
  }
  for (auto& fault : tally.faults()) report.faults.push_back("ingest burst: " + fault);
}

}  // namespace

RunReport memory_run(const Options&, const fs::path& dir) {
  RunReport report{"memory run", {}, {}};
  mix(dir, report);
  large_lists(dir, report);
  ingest_burst(dir, report);
  return report;
}

}  // namespace stress
