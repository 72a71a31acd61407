#pragma once
// A fixture for route tests: the service served in-process, a client kept
// alive to it, and direct SQL on its store.

#include <string>

#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace testing_support {

class RouteTest : public testing::Test {
 protected:
  // Runs SQL on a pooled connection of the served store.
  void exec(const std::string& sql) {
    auto conn = server_.state().pool->get();
    ASSERT_TRUE((*conn)->exec(sql.c_str()));
  }

  TestServer server_;
  HttpClient client_{server_.port()};
};

}  // namespace testing_support
