#include "models/members_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "models/ad.hpp"

namespace {

using models::Ad;

// A chosen list of members keeps the order in which it is written, whatever
// the order of the fields, and writes each under its name.
using Chosen = models::MemberList<&Ad::total_score, &Ad::ad_label, &Ad::rank, &Ad::id>;

TEST(MembersWriter, ChosenListKeepsItsOrder) {
  constexpr auto names = models::member_names<Chosen>();
  EXPECT_EQ(names, (std::array<std::string_view, 4>{"total_score", "ad_label", "rank", "id"}));

  Ad ad;
  ad.id = 5;
  ad.total_score = 7.0;
  ad.rank = 2;
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  models::write_members<Chosen>(ad, writer);
  writer.end_object();
  EXPECT_EQ(out, R"({"total_score":7.0,"ad_label":null,"rank":2,"id":5})");
}

TEST(MembersWriter, WholeRecordInFieldOrder) {
  constexpr auto names = models::member_names<models::Members<Ad>>();
  EXPECT_EQ(names.size(), 47u);
  EXPECT_EQ(names.front(), "id");
  EXPECT_EQ(names[29], "first_seen");
  EXPECT_EQ(names.back(), "raw_data");
}

}  // namespace
