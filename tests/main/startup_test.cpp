/*
 * Unit checks, run without starting the program, of the start-up helpers and of log filter
 * parsing: parent_text on folder strings, resolve_base_dir with the working folder switched by a
 * fixture, and parse_filter with level_for over two nested targets.
 */
#include "main/startup.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace {

TEST(Startup, ParentText) {
  // The parent of a bare name is empty, while "" and "/" give "."; trailing and doubled slashes
  // are ignored, so "a/b//" and "a//b" both give "a".
  const std::pair<const char*, const char*> cases[] = {
      {"data", ""},    {"/srv/app/data", "/srv/app"},
      {"./data", "."}, {"", "."},
      {"/", "."},      {"data/", ""},
      {"/data", "/"},  {"a/b//", "a"},
      {"a//b", "a"},
  };
  for (const auto& [folder, parent] : cases)
    EXPECT_EQ(startup::parent_text(folder), parent) << folder;
}

// Runs in a fresh working folder, since the rule looks at "./dashboard.html".
class BaseFolder : public testing::Test {
 protected:
  // TearDown restores the old working folder before dir_ is destroyed, so the temp folder is no
  // longer the current folder when it is removed.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "cwd");
    std::filesystem::current_path(dir_ / "cwd");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  testing_support::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(BaseFolder, FollowsTheRule) {
  const std::string data = (dir_ / "app/data").string();
  const std::string parent = (dir_ / "app").string();
  // Neither the parent nor the working folder holds the page: the parent.
  EXPECT_EQ(startup::resolve_base_dir(std::nullopt, data), parent);
  // The working folder holds it: ".".
  testing_support::write_file("dashboard.html", "x");
  EXPECT_EQ(startup::resolve_base_dir(std::nullopt, data), ".");
  // With the relative "data" the parent text is "", and "" is returned rather than ".".
  EXPECT_EQ(startup::resolve_base_dir(std::nullopt, "data"), "");
  // The parent holds it (a folder of that name counts): the parent wins.
  std::filesystem::create_directories(dir_ / "app/dashboard.html");
  EXPECT_EQ(startup::resolve_base_dir(std::nullopt, data), parent);
  // MORVI_BASE_DIR is taken as it is.
  EXPECT_EQ(startup::resolve_base_dir(std::string("/nowhere"), data), "/nowhere");
  // An empty MORVI_BASE_DIR stays empty; the rule is not applied to it.
  EXPECT_EQ(startup::resolve_base_dir(std::string(""), data), "");
}

TEST(Logging, FilterDirectives) {
  using spdlog::level::level_enum;
  struct Case {
    const char* filter;
    bool parses;
    level_enum core;    // morvi_core
    level_enum routes;  // morvi_core::routes
  };
  // An empty filter turns every level off and a bare target name turns it to trace. A directive on
  // morvi_core also covers morvi_core::routes unless routes has its own, and a trailing comma is
  // ignored. An unknown level, a second "=" or a span in brackets makes parsing fail.
  const Case cases[] = {
      {"info", true, level_enum::info, level_enum::info},
      {"WARN", true, level_enum::warn, level_enum::warn},
      {"", true, level_enum::off, level_enum::off},
      {"morvi_core::routes=debug", true, level_enum::off, level_enum::debug},
      {"error,morvi_core=trace", true, level_enum::trace, level_enum::trace},
      {"info,morvi_core=warn,morvi_core::routes=debug", true, level_enum::warn, level_enum::debug},
      {"morvi_core", true, level_enum::trace, level_enum::trace},
      {"info,", true, level_enum::info, level_enum::info},
      {"morvi_core=loud", false, level_enum::info, level_enum::info},
      {"a=b=c", false, level_enum::info, level_enum::info},
      {"[span]", false, level_enum::info, level_enum::info},
  };
  for (const auto& c : cases) {
    const auto parsed = logging::parse_filter(c.filter);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.filter;
    // The levels given for failing cases are never checked.
    if (!parsed) continue;
    EXPECT_EQ(logging::level_for(*parsed, "morvi_core"), c.core) << c.filter;
    EXPECT_EQ(logging::level_for(*parsed, "morvi_core::routes"), c.routes) << c.filter;
  }
}

}  // namespace
