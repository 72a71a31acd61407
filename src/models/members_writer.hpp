#pragma once
// The JSON writer of a list of a described record's members
// (models/members.hpp), each under its name.

#include "json/writer.hpp"
#include "models/members.hpp"

namespace models {

// Writes the members of `List` as members of the object being written, in
// list order, e.g. write_members<Members<Ad>>(ad, out) between begin_object()
// and end_object().
template <class List, class R>
void write_members(const R& record, json::Writer& out) {
  boost::mp11::mp_for_each<List>([&](auto d) {
    constexpr std::string_view key = decltype(d)::name;
    out.member(key, record.*d.pointer);
  });
}

}  // namespace models
