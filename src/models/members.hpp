#pragma once
// The members of a described record, and chosen lists of them.
//
// A record is declared once: the struct, and right under it
// BOOST_DESCRIBE_STRUCT naming every member in declaration order (the record's
// .cpp checks that with models::describes_every_member, description_check.hpp).
// Whatever lists the members walks that description instead of spelling them
// out: the column list and row mapping of the store, the JSON writer, the JSON
// reader's table, the named binds. A member is therefore added in one place.
//
// A list of members is an mp11 list of descriptors; each descriptor D has
// D::name (the member's name, which is also its column name and JSON key) and
// D::pointer (the pointer to member). The whole record, in declaration order:
//
//   models::Members<Ad>
//
// A chosen list, in the order written, e.g. the columns of an export; a
// pointer that the description lacks does not compile:
//
//   using ExportColumns = models::MemberList<&Ad::id, &Ad::headline, &Ad::total_score>;
//
// Walking a list, one call per member with its descriptor:
//
//   boost::mp11::mp_for_each<ExportColumns>([&](auto d) { write(d.name, ad.*d.pointer); });
//
// and its names as an array: models::member_names<ExportColumns>().

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace models {

template <class R>
using Members = boost::describe::describe_members<R, boost::describe::mod_public>;

namespace detail {

template <class C, class M>
C class_of(M C::*);

template <auto A, auto B>
constexpr bool same_member() {
  if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
    return A == B;
  } else {
    return false;
  }
}

template <auto Ptr>
struct IsMember {
  template <class D>
  using fn = boost::mp11::mp_bool<same_member<D::pointer, Ptr>()>;
};

template <auto Ptr>
struct DescriptorOf {
  using All = Members<decltype(class_of(Ptr))>;
  using Index = boost::mp11::mp_find_if_q<All, IsMember<Ptr>>;
  static_assert(Index::value < boost::mp11::mp_size<All>::value,
                "the member is missing from its record's description");
  using type = boost::mp11::mp_at<All, Index>;
};

template <template <class...> class L, class... D>
constexpr std::array<std::string_view, sizeof...(D)> names_of(L<D...>) {
  return {std::string_view(D::name)...};
}

}  // namespace detail

// The descriptors of the members Ptrs..., in that order.
template <auto... Ptrs>
using MemberList = boost::mp11::mp_list<typename detail::DescriptorOf<Ptrs>::type...>;

template <class List>
inline constexpr std::size_t member_count = boost::mp11::mp_size<List>::value;

// The names of a list's members, in list order.
template <class List>
constexpr auto member_names() {
  return detail::names_of(List{});
}

}  // namespace models
