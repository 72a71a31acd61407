#pragma once
// Reader of JSON request bodies into plain record structs.
//
// A record type declares its JSON form once, as a table of members: the key,
// the pointer to the member and how an absent member is treated. The reader
// accepts a record as a JSON object (keys matched byte for byte, unknown keys
// read and skipped, a repeated key refused) or as a JSON array holding every
// member value in declaration order. The body is read in one pass and the
// first fault in reading order is reported, with the location of the value,
// the reason and the line and column where reading stopped.
//
// Declaring a record (next to the record, in a file of its own):
//
//   const json::Record& json_record(json::RecordTag<Settings>) {
//     static const json::Record record("Settings", {
//         json::field<&Settings::name>("name"),          // std::string: required
//         json::field<&Settings::limit>("limit"),        // std::optional<T>: null = absent
//         json::field<&Settings::tags>("tags", json::default_if_absent),
//         json::any_field<&Settings::extra>("extra", json::default_if_absent),
//     });
//     return record;
//   }
//
// and reading one: `auto settings = json::read<Settings>(body);`.
//
// `json::read<json::AnyValue>(body)` takes a JSON value of any kind instead of
// a record and refuses only malformed JSON.

#include <boost/system/result.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace json {

struct ReadError {
  enum class Kind {
    Syntax,  // not well-formed JSON: the HTTP layer answers 400
    Data,    // JSON that does not fit the record: 422
  };
  Kind kind;
  // [location ": "] reason " at line L column C"
  std::string description;
};

// Lets boost::system::result<T, ReadError>::value() throw.
[[noreturn]] void throw_exception_from_error(const ReadError& error,
                                             const boost::source_location& location);

// What a member holds. Text, I32, Bool and F64 are std::string, std::int32_t,
// bool and double; TextList is std::vector<std::string>; RecordList is
// std::vector<R> and Record is R for a record type R; Any is any JSON value,
// kept as its compact JSON text in a std::string. Each may be wrapped in
// std::optional, which makes the member optional.
enum class ValueKind : std::uint8_t { Text, I32, Bool, F64, TextList, RecordList, Record, Any };

enum class Presence : std::uint8_t {
  Required,   // absent: refused with "missing field"
  Optional,   // std::optional member: absent or null leaves it empty
  Defaulted,  // absent: keeps its default value (null for Any), also when
              // missing from the end of the array form
};

class Record;

// A record type R declares its table with a function found by
// argument-dependent lookup: const json::Record& json_record(json::RecordTag<R>);
template <class R>
struct RecordTag {};

struct Member {
  std::string_view key;
  ValueKind kind;
  Presence presence;
  // The member's value inside a record object, made present if optional.
  void* (*place)(void* record);
  // Record and RecordList: the table of the nested record type.
  const Record& (*nested)();
  // RecordList: appends a new element to the list and returns it.
  void* (*append)(void* list);
};

class Record {
 public:
  // `name` is the type name used in refusals ("struct IngestAd"); at most 64 members.
  Record(std::string_view name, std::initializer_list<Member> members);

  std::string_view name() const { return name_; }
  std::span<const Member> members() const { return members_; }
  // Index of the member with exactly this key, or -1.
  int find(std::string_view key) const;

 private:
  static constexpr std::size_t kSlots = 128;

  std::string_view name_;
  std::vector<Member> members_;
  // Open-addressing index of the keys; -1 marks an empty slot.
  std::int8_t slots_[kSlots];
};

// Any one JSON value (object, array, string, number, boolean or null), as
// its compact JSON text.
struct AnyValue {
  std::string text;
};

struct DefaultIfAbsent {};
inline constexpr DefaultIfAbsent default_if_absent{};

namespace detail {

template <class T>
struct Optional : std::false_type {
  using type = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class T>
struct Vector : std::false_type {};
template <class T>
struct Vector<std::vector<T>> : std::true_type {
  using element = T;
};

template <class C, class M>
C record_of(M C::*);
template <class C, class M>
M member_of(M C::*);

template <auto Ptr>
using MemberType = decltype(member_of(Ptr));
template <auto Ptr>
using StoredType = typename Optional<MemberType<Ptr>>::type;

template <class R>
const Record& table_of() {
  return json_record(RecordTag<R>{});
}

template <class R>
void* append_to(void* list) {
  return &static_cast<std::vector<R>*>(list)->emplace_back();
}

template <auto Ptr>
void* place(void* record) {
  auto& value = static_cast<decltype(record_of(Ptr))*>(record)->*Ptr;
  if constexpr (Optional<MemberType<Ptr>>::value) {
    if (!value) value.emplace();
    return &*value;
  } else {
    return &value;
  }
}

template <class V>
constexpr ValueKind kind_of() {
  if constexpr (std::is_same_v<V, std::string>) {
    return ValueKind::Text;
  } else if constexpr (std::is_same_v<V, std::int32_t>) {
    return ValueKind::I32;
  } else if constexpr (std::is_same_v<V, bool>) {
    return ValueKind::Bool;
  } else if constexpr (std::is_same_v<V, double>) {
    return ValueKind::F64;
  } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
    return ValueKind::TextList;
  } else if constexpr (Vector<V>::value) {
    static_assert(std::is_class_v<typename Vector<V>::element>, "unsupported list element type");
    return ValueKind::RecordList;
  } else {
    static_assert(std::is_class_v<V>, "unsupported member type");
    return ValueKind::Record;
  }
}

template <auto Ptr>
constexpr Member make_member(std::string_view key, ValueKind kind, bool defaulted) {
  using Stored = StoredType<Ptr>;
  Member m{key, kind, Presence::Required, &place<Ptr>, nullptr, nullptr};
  if (Optional<MemberType<Ptr>>::value) {
    m.presence = Presence::Optional;
  } else if (defaulted) {
    m.presence = Presence::Defaulted;
  }
  if constexpr (kind_of<Stored>() == ValueKind::RecordList) {
    using Element = typename Vector<Stored>::element;
    m.nested = &table_of<Element>;
    m.append = &append_to<Element>;
  } else if constexpr (kind_of<Stored>() == ValueKind::Record) {
    m.nested = &table_of<Stored>;
  }
  return m;
}

std::optional<ReadError> read_into(std::string_view text, const Record& record, void* object);
std::optional<ReadError> read_any_into(std::string_view text, std::string& compact);

}  // namespace detail

// A member whose JSON kind follows from its C++ type (see ValueKind).
template <auto Ptr>
Member field(std::string_view key) {
  return detail::make_member<Ptr>(key, detail::kind_of<detail::StoredType<Ptr>>(), false);
}
template <auto Ptr>
Member field(std::string_view key, DefaultIfAbsent) {
  return detail::make_member<Ptr>(key, detail::kind_of<detail::StoredType<Ptr>>(), true);
}

// A member that takes any JSON value, stored as compact JSON text.
template <auto Ptr>
Member any_field(std::string_view key) {
  static_assert(std::is_same_v<detail::StoredType<Ptr>, std::string>, "any value needs a string");
  return detail::make_member<Ptr>(key, ValueKind::Any, false);
}
template <auto Ptr>
Member any_field(std::string_view key, DefaultIfAbsent) {
  static_assert(std::is_same_v<detail::StoredType<Ptr>, std::string>, "any value needs a string");
  return detail::make_member<Ptr>(key, ValueKind::Any, true);
}

// Reads one record of type T, or one AnyValue, from a whole JSON text.
template <class T>
boost::system::result<T, ReadError> read(std::string_view text) {
  T object{};
  std::optional<ReadError> error;
  if constexpr (std::is_same_v<T, AnyValue>) {
    error = detail::read_any_into(text, object.text);
  } else {
    error = detail::read_into(text, detail::table_of<T>(), &object);
  }
  if (error) return std::move(*error);
  return object;
}

}  // namespace json
