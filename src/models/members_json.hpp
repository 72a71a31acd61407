#pragma once
// JSON forms derived from a record's description (models/members.hpp): the
// writer of a list of members and the reader's member table. Keys are the
// member names.

#include "json/reader.hpp"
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

// The reader's table of a record: every described member in declaration
// order, a std::optional one optional and any other one required (see
// json/reader.hpp). `name` is the type name used in refusals.
template <class R>
json::Record json_record_of(std::string_view name) {
  return [&]<template <class...> class L, class... D>(L<D...>) {
    return json::Record(name, {json::field<D::pointer>(D::name)...});
  }(Members<R>{});
}

}  // namespace models
