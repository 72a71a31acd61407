#pragma once
// Reader of URL query strings into plain record structs, the query-string
// counterpart of json/reader.hpp.
//
// The query string is read as form-encoded name=value pairs joined by "&":
// percent escapes decoded and "+" read as a blank. Keys are matched byte for
// byte after decoding; keys the record does not declare are ignored, values
// and all. A declared key given twice refuses the whole query string. Every
// member is a std::optional: absent when its key is absent. A key without
// "=" or with an empty value is present with an empty value, which a text
// member takes as the empty text and a number member refuses. Numbers are
// decimal whole numbers of the member's width: no fraction, no blank, no
// minus sign on an unsigned member.
//
// Declaring a record (the function is found by argument-dependent lookup):
//
//   const http::QueryRecord& query_record(http::QueryRecordTag<PageQuery>) {
//     static const http::QueryRecord record({
//         http::query_field<&PageQuery::label>("label"),   // std::optional<std::string>
//         http::query_field<&PageQuery::limit>("limit"),   // std::optional<std::uint64_t>
//         http::query_field<&PageQuery::id>("id"),         // std::optional<std::int64_t>
//     });
//     return record;
//   }
//
// and reading one: `auto query = http::read_query<PageQuery>(request);`,
// which holds the record or the 400 answer that refuses the query string.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "http/message.hpp"

namespace http {

// What a member holds: std::string, std::int64_t or std::uint64_t, each
// wrapped in std::optional.
enum class QueryKind : std::uint8_t { Text, I64, U64 };

struct QueryField {
  std::string_view key;
  QueryKind kind;
  // The member's value inside a record object, made present.
  void* (*place)(void* record);
};

class QueryRecord {
 public:
  // At most 64 fields.
  QueryRecord(std::initializer_list<QueryField> fields);

  std::span<const QueryField> fields() const { return fields_; }
  // Index of the field with exactly this key, or -1.
  int find(std::string_view key) const;

 private:
  std::vector<QueryField> fields_;
};

// A record type R declares its table with a function found by
// argument-dependent lookup: const http::QueryRecord& query_record(http::QueryRecordTag<R>);
template <class R>
struct QueryRecordTag {};

namespace detail {

template <class C, class M>
C query_record_of(M C::*);
template <class C, class M>
M query_member_of(M C::*);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto Ptr>
void* place_query_member(void* record) {
  auto& member = static_cast<decltype(query_record_of(Ptr))*>(record)->*Ptr;
  return &member.emplace();
}

template <class R>
const QueryRecord& query_table_of() {
  return query_record(QueryRecordTag<R>{});
}

// The description of the first fault, or nullopt when the whole query
// string has been read into `object`.
std::optional<std::string> read_query_into(std::string_view query, const QueryRecord& record,
                                           void* object);

}  // namespace detail

template <auto Ptr>
QueryField query_field(std::string_view key) {
  using Member = decltype(detail::query_member_of(Ptr));
  static_assert(detail::IsOptional<Member>::value, "query members are std::optional");
  using Value = typename Member::value_type;
  QueryKind kind{};
  if constexpr (std::is_same_v<Value, std::string>) {
    kind = QueryKind::Text;
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    kind = QueryKind::I64;
  } else {
    static_assert(std::is_same_v<Value, std::uint64_t>, "unsupported query member type");
    kind = QueryKind::U64;
  }
  return QueryField{key, kind, &detail::place_query_member<Ptr>};
}

// The plain-text 400 answer that refuses a query string.
Response query_refusal(std::string_view description);

// Reads the request's query string into a record of type T, or gives the
// answer that refuses it.
template <class T>
std::variant<T, Response> read_query(const Request& request) {
  T record{};
  if (auto fault = detail::read_query_into(request.query(), detail::query_table_of<T>(), &record)) {
    return query_refusal(*fault);
  }
  return record;
}

}  // namespace http
