#pragma once
// Compile-time check of a record's description against the struct itself:
//
//   static_assert(models::describes_every_member<Ad>());
//
// holds when BOOST_DESCRIBE_STRUCT names as many members as the aggregate has
// (counted by Boost.PFR) and names them in declaration order. A member left
// out of the description, or two names swapped, then fails the build instead
// of dropping a column or a JSON key. Include it only in the record's .cpp:
// the member count costs compile time.

#include <boost/pfr/tuple_size.hpp>

#include "models/members.hpp"

namespace models {

template <class R>
constexpr bool describes_every_member() {
  if (boost::pfr::tuple_size_v<R> != member_count<Members<R>>) return false;
  // Members are laid out in declaration order, so the addresses of the
  // described members must rise.
  R record{};
  const void* previous = nullptr;
  bool in_order = true;
  boost::mp11::mp_for_each<Members<R>>([&](auto d) {
    const void* here = &(record.*d.pointer);
    if (previous && !(previous < here)) in_order = false;
    previous = here;
  });
  return in_order;
}

}  // namespace models
