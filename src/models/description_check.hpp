#pragma once
// Compile-time check of a record's description against the struct itself:
//
//   static_assert(models::describes_every_member<Ad>());
//
// holds when BOOST_DESCRIBE_STRUCT names exactly the aggregate's members
// (counted and taken by position with Boost.PFR), in declaration order. A
// member left out of the description, or two names swapped, then fails the
// build instead of dropping a column or a JSON key. Include it only in the
// record's .cpp: it costs compile time.

#include <boost/pfr/core.hpp>

#include <type_traits>

#include "models/members.hpp"

namespace models {

template <class R>
constexpr bool describes_every_member() {
  using Described = Members<R>;
  if (boost::pfr::tuple_size_v<R> != member_count<Described>) return false;
  // Room for an R that is never constructed: only member addresses are taken.
  union Storage {
    char none;
    R record;
    constexpr Storage() : none() {}
    constexpr ~Storage() {}  // NOLINT(modernize-use-equals-default): = default is deleted
  } storage;
  bool same = true;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<member_count<Described>>>([&](auto i) {
    using D = boost::mp11::mp_at_c<Described, decltype(i)::value>;
    const auto* described = &(storage.record.*D::pointer);
    const auto* declared = &boost::pfr::get<decltype(i)::value>(storage.record);
    if constexpr (std::is_same_v<decltype(described), decltype(declared)>) {
      same = same && described == declared;
    } else {
      same = false;
    }
  });
  return same;
}

}  // namespace models
