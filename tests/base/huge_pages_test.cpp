#include "base/huge_pages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The hint changes nothing the program sees: the text is kept, the room is
// there, and the buffer is written and read like any other, whatever its size.
TEST(ReserveLarge, KeepsTheTextAndMakesTheRoom) {
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{100}, std::size_t{5} << 20}) {
    std::string buffer = "kept";
    base::reserve_large(buffer, capacity);
    EXPECT_EQ(buffer, "kept");
    EXPECT_GE(buffer.capacity(), capacity);
    const char* room = buffer.data();
    buffer.append(capacity > 4 ? capacity - 4 : 0, 'x');
    EXPECT_EQ(buffer.data(), room) << "the room was there: no reallocation";
    EXPECT_EQ(buffer.size(), std::max<std::size_t>(capacity, 4));
    if (capacity > 4) {
      EXPECT_EQ(buffer.back(), 'x');
    }
  }
}

}  // namespace
