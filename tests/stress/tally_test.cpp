/*
 * Checks is_documented_failure against kDocumentedFailures. A documented body counts only with its
 * own status and after its minimum wait, and an undocumented body never counts, however long the
 * wait.
 */
#include "stress/tally.hpp"

#include <gtest/gtest.h>

namespace stress {
namespace {

using namespace std::chrono_literals;

TEST(DocumentedFailure, OnlyAfterTheWaitItStandsFor) {
  const std::string pool = R"({"error":"Pool error: timed out waiting for connection"})";
  EXPECT_TRUE(is_documented_failure(503, pool, 30s));
  // 2 s is far below the 28.5 s that 30 s times the tolerance allows.
  EXPECT_FALSE(is_documented_failure(503, pool, 2s));
  EXPECT_FALSE(is_documented_failure(500, pool, 30s));
  EXPECT_TRUE(is_documented_failure(503, "Too many request bodies in flight, try again", 0s));
  EXPECT_TRUE(is_documented_failure(500, R"({"error":"DB error: database is locked"})", 15s));
  EXPECT_FALSE(is_documented_failure(500, R"({"error":"DB error: database is locked"})", 1s));
  EXPECT_FALSE(is_documented_failure(500, R"({"error":"DB error: disk I/O error"})", 60s));
}

}  // namespace
}  // namespace stress
