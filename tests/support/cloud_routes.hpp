#pragma once
// A fixture for the cloud routes: the service served in-process with its
// cloud link pointed at a stand-in cloud on loopback (plain HTTP), and the
// log lines of the routes collected.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/client.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace testing_support {

// Time-outs that a stand-in answering at once never comes near.
inline constexpr cloud::Timeouts kPatientTimeouts{.key_check = std::chrono::seconds(30),
                                                  .push = std::chrono::seconds(30),
                                                  .deploy = std::chrono::seconds(30)};
// Time-outs for a stand-in that never answers.
inline constexpr cloud::Timeouts kShortTimeouts{.key_check = std::chrono::milliseconds(300),
                                                .push = std::chrono::milliseconds(300),
                                                .deploy = std::chrono::milliseconds(300)};

class CloudRoutesTest : public testing::Test {
 protected:
  CloudRoutesTest() { restart(kPatientTimeouts); }

  // Serves anew (on a fresh store) with these time-outs and options.
  void restart(cloud::Timeouts timeouts, TestServerOptions options = {});

  std::string url(const std::string& path) const { return cloud_->base_url() + path; }

  // The stored setting `qelvo_api_key`; "NULL" when there is none.
  std::string stored_key();
  void store_key(const std::string& key);
  // Makes every write of the key fail with the text "disk full".
  void refuse_key_writes();

  // Borrows every connection the pool can lend, however long opening them
  // takes, so that the service's next borrow fails after the pool's wait.
  std::vector<db::DbConnection> hold_every_connection();

  // Whether every connection the pool can lend is free: true once all of
  // them have been borrowed (and given back), false when one stayed out of
  // reach for the pool's wait.
  bool pool_all_free();

  // Ends the stand-in, and with it every connection it holds; a request it
  // keeps waiting fails at once.
  void drop_cloud() { cloud_.reset(); }

  // Declared first: collects until the server, and its pushes, have ended.
  LogCapture log_{"morvi_core::routes"};
  std::unique_ptr<CloudStandIn> cloud_ = std::make_unique<CloudStandIn>();
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace testing_support
