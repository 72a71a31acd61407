#pragma once
// The JSON reader's table of a described record (models/members.hpp).

#include "json/reader.hpp"
#include "models/members.hpp"

namespace models {

// Every described member in declaration order, keyed by its name, a
// std::optional one optional and any other one required (see
// json/reader.hpp). `name` is the type name used in refusals.
template <class R>
json::Record json_record_of(std::string_view name) {
  return [&]<template <class...> class L, class... D>(L<D...>) {
    return json::Record(name, {json::field<D::pointer>(D::name)...});
  }(Members<R>{});
}

}  // namespace models
