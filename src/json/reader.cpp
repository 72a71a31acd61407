// Boost.JSON's SAX parser drives a handler that walks the record tables: each
// event is checked against the value the innermost open record, list or "any"
// value expects, and stored in place. Unknown members are skipped by counting
// brackets. The first fault stops the parser; its position is found afterwards
// (see token_scan.hpp), since the parser does not expose where it stands.

#include "json/reader.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "json/syntax_fault.hpp"
#include "json/token_scan.hpp"
#include "json/unexpected.hpp"
#include "json/writer.hpp"

namespace json {

void throw_exception_from_error(const ReadError& error, const boost::source_location&) {
  throw std::runtime_error(error.description);
}

namespace {

std::size_t key_hash(std::string_view key) {
  std::size_t h = key.size();
  if (!key.empty()) {
    h = h * 31 + static_cast<unsigned char>(key.front());
    h = h * 31 + static_cast<unsigned char>(key[key.size() / 2]);
    h = h * 31 + static_cast<unsigned char>(key.back());
  }
  return h;
}

}  // namespace

Record::Record(std::string_view name, std::initializer_list<Member> members)
    : name_(name), members_(members) {
  if (members_.size() > 64) throw std::invalid_argument("a JSON record has at most 64 members");
  std::fill(std::begin(slots_), std::end(slots_), std::int8_t{-1});
  for (std::size_t i = 0; i < members_.size(); ++i) {
    auto slot = key_hash(members_[i].key) % kSlots;
    while (slots_[slot] >= 0) slot = (slot + 1) % kSlots;
    slots_[slot] = static_cast<std::int8_t>(i);
  }
}

int Record::find(std::string_view key) const {
  for (auto slot = key_hash(key) % kSlots; slots_[slot] >= 0; slot = (slot + 1) % kSlots) {
    if (members_[static_cast<std::size_t>(slots_[slot])].key == key) return slots_[slot];
  }
  return -1;
}

namespace {

using boost::system::error_code;
using ErrorKind = ReadError::Kind;
using detail::error_at;
using detail::ParserError;
using ParserText = boost::json::string_view;

// Containers open at once in the values that are read (skipped values aside);
// one more is refused.
constexpr std::size_t kMaxNesting = 127;
constexpr int kNoMember = -1;
constexpr int kUnknownMember = -2;

// Where reading is taken to stop, relative to the token a fault is about.
enum class Anchor : std::uint8_t {
  Before,       // before its first byte: an object or array where it does not fit
  AtStart,      // at its first byte: an element beyond a record's array form
  After,        // after its last byte: a scalar that does not fit, a closing bracket
  AfterBlanks,  // after it and the white space that follows: a repeated key
  AtNextByte,   // at the byte after it: a number with a second leading digit
};

struct Fault {
  ErrorKind kind;
  std::string location;
  std::string reason;
  std::size_t token;  // index of the token, in reading order
  Anchor anchor;
};

// What the next value is read as.
enum class Want : std::uint8_t { Record, Text, I32, Bool, F64, List, Any, Skip, Extra };

struct Slot {
  Want want;
  bool nullable;         // null leaves an optional member absent
  const Member* member;  // the member read, the list member for list elements, null otherwise
  const Record* record;  // Want::Record: the record's table
  void* owner;           // record object of `member`, the list, the root object or the any text
  bool element = false;  // an element of a list
};

enum class FrameKind : std::uint8_t { RecordObject, RecordArray, List, AnyObject, AnyArray };

// One open object or array.
struct Frame {
  FrameKind kind;
  const Record* record;  // record frames; List: the element record, if any
  const Member* list;    // List: the list member
  void* target;          // record object, list, or any text (std::string)
  std::uint64_t seen;    // RecordObject: members met
  std::uint32_t count;   // arrays and AnyObject: values completed
  int member;            // RecordObject: member whose value comes next
  int previous;          // RecordObject: last declared member met; senders keep
                         // the declaration order, so the next key is guessed first
  std::string key;       // RecordObject: the unknown key; AnyObject: the current key
};

struct Number {
  // Wide: an integer beyond 64 bits, which the parser hands over as a double;
  // it is named by its digits and `d` holds its nearest double.
  enum class Type : std::uint8_t { Signed, Unsigned, Wide, Float } type;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view digits = {};  // Wide: the integer as written
};

std::string found(const Number& n) {
  switch (n.type) {
    case Number::Type::Signed:
      return detail::found_integer(n.i);
    case Number::Type::Unsigned:
      return detail::found_integer(n.u);
    case Number::Type::Wide:
      return "integer `" + std::string(n.digits) + '`';
    default:
      return detail::found_float(n.d);
  }
}

// A number written without a fraction and an exponent is an integer.
bool is_integer_text(std::string_view text) {
  return text.find_first_of(".eE") == std::string_view::npos;
}

// The parser's own conversion of long or far-exponent decimals can be off by
// an ulp; std::from_chars rounds correctly.
double exact_double(std::string_view text, double approximate) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc()) return value;
  if (std::fabs(approximate) >= 1) {
    return std::copysign(std::numeric_limits<double>::infinity(), approximate);
  }
  return approximate;  // underflow: zero or nearly
}

class Reader {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // `root` null: the whole text is one value of any kind, kept as compact
  // text in the std::string `object`.
  Reader(std::string_view text, const Record* root, void* object)
      : text_(text), root_(root), root_object_(object) {
    frames_.reserve(8);
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(ParserText, error_code&) { return true; }
  bool on_comment(ParserText, error_code&) { return true; }
  bool on_number_part(ParserText, error_code&) { return true; }

  bool on_object_begin(error_code& ec) {
    const std::size_t token = tokens_++;
    if (skip_) {
      ++skip_;
      return true;
    }
    const Slot slot = expected();
    switch (slot.want) {
      case Want::Record:
        return open_record(FrameKind::RecordObject, slot, token, ec);
      case Want::Any:
        return open_any(FrameKind::AnyObject, '{', slot, token, ec);
      case Want::Skip:
        return skip();
      case Want::Extra:
        return beyond_record(token, ec);
      default:
        return mismatch(slot, "map", token, Anchor::Before, ec);
    }
  }

  bool on_array_begin(error_code& ec) {
    const std::size_t token = tokens_++;
    if (skip_) {
      ++skip_;
      return true;
    }
    const Slot slot = expected();
    switch (slot.want) {
      case Want::Record:
        return open_record(FrameKind::RecordArray, slot, token, ec);
      case Want::List:
        return open_list(slot, token, ec);
      case Want::Any:
        return open_any(FrameKind::AnyArray, '[', slot, token, ec);
      case Want::Skip:
        return skip();
      case Want::Extra:
        return beyond_record(token, ec);
      default:
        return mismatch(slot, "sequence", token, Anchor::Before, ec);
    }
  }

  bool on_object_end(std::size_t, error_code& ec) {
    const std::size_t token = tokens_++;
    if (skip_) return end_skipped();
    Frame& frame = top();
    if (frame.kind == FrameKind::AnyObject) {
      static_cast<std::string*>(frame.target)->push_back('}');
      return close();
    }
    const auto members = frame.record->members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (frame.seen >> i & 1) continue;
      const Member& member = members[i];
      if (member.presence == Presence::Required) {
        return fail(ec, ErrorKind::Data, container_path(),
                    "missing field `" + std::string(member.key) + '`', token, Anchor::After);
      }
      absent(member, frame.target);
    }
    return close();
  }

  bool on_array_end(std::size_t, error_code& ec) {
    const std::size_t token = tokens_++;
    if (skip_) return end_skipped();
    Frame& frame = top();
    if (frame.kind == FrameKind::AnyArray) {
      static_cast<std::string*>(frame.target)->push_back(']');
    } else if (frame.kind == FrameKind::RecordArray) {
      const auto members = frame.record->members();
      for (std::size_t i = frame.count; i < members.size(); ++i) {
        if (members[i].presence != Presence::Defaulted) {
          return fail(ec, ErrorKind::Data, container_path(),
                      "invalid length " + std::to_string(i) + ", expected " +
                          describe(*frame.record) + " with " + std::to_string(members.size()) +
                          (members.size() == 1 ? " element" : " elements"),
                      token, Anchor::After);
        }
        absent(members[i], frame.target);
      }
    }
    return close();
  }

  bool on_key_part(ParserText part, std::size_t total, error_code&) {
    if (skip_) return true;
    if (total == part.size()) {
      key_.assign(part.data(), part.size());
    } else {
      key_.append(part.data(), part.size());
    }
    return true;
  }

  bool on_key(ParserText part, std::size_t total, error_code& ec) {
    const std::size_t token = tokens_++;
    if (skip_) return true;
    std::string_view key = part;
    if (total != part.size()) key = key_.append(part.data(), part.size());
    Frame& frame = top();
    if (frame.kind == FrameKind::AnyObject) {
      auto& text = *static_cast<std::string*>(frame.target);
      if (frame.count > 0) text.push_back(',');
      append_string(text, key);
      text.push_back(':');
      frame.key.assign(key);
      return true;
    }
    const auto members = frame.record->members();
    // NOLINTNEXTLINE(bugprone-misplaced-widening-cast): -1 or a member's index; the sum fits.
    const auto guess = static_cast<std::size_t>(frame.previous + 1);
    const int index = guess < members.size() && members[guess].key == key ? static_cast<int>(guess)
                                                                          : frame.record->find(key);
    if (index < 0) {
      frame.member = kUnknownMember;
      frame.key.assign(key);
      return true;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (frame.seen & bit) {
      return fail(ec, ErrorKind::Data, container_path(),
                  "duplicate field `" + std::string(key) + '`', token, Anchor::AfterBlanks);
    }
    frame.seen |= bit;
    frame.member = index;
    frame.previous = index;
    return true;
  }

  bool on_string_part(ParserText part, std::size_t total, error_code& ec) {
    if (skip_) return true;
    const Slot slot = expected();
    const bool first = total == part.size();
    switch (slot.want) {
      case Want::Text: {
        std::string& text = text_target(slot, first);
        if (first) {
          text.assign(part.data(), part.size());
        } else {
          text.append(part.data(), part.size());
        }
        return true;
      }
      case Want::Skip:
        return true;
      case Want::Extra:
        return beyond_record(tokens_, ec);
      default:
        if (first) {
          scratch_.assign(part.data(), part.size());
        } else {
          scratch_.append(part.data(), part.size());
        }
        return true;
    }
  }

  bool on_string(ParserText part, std::size_t total, error_code& ec) {
    const std::size_t token = tokens_++;
    if (skip_) return true;
    const Slot slot = expected();
    const bool whole = total == part.size();
    switch (slot.want) {
      case Want::Text: {
        std::string& text = text_target(slot, whole);
        if (whole) {
          text.assign(part.data(), part.size());
        } else {
          text.append(part.data(), part.size());
        }
        return done();
      }
      case Want::Skip:
        return done();
      case Want::Extra:
        return beyond_record(token, ec);
      default:
        break;
    }
    std::string_view value = part;
    if (!whole) value = scratch_.append(part.data(), part.size());
    if (slot.want == Want::Any) {
      append_string(any_text(slot), value);
      return done();
    }
    return mismatch(slot, detail::found_string(value), token, Anchor::After, ec);
  }

  // "-0" arrives here as the integer 0.
  bool on_int64(std::int64_t value, ParserText text, error_code& ec) {
    return on_number({Number::Type::Signed, value}, text, ec);
  }

  bool on_uint64(std::uint64_t value, ParserText text, error_code& ec) {
    return on_number({Number::Type::Unsigned, 0, value}, text, ec);
  }

  bool on_double(double value, ParserText text, error_code& ec) {
    const Number::Type type = is_integer_text(text) ? Number::Type::Wide : Number::Type::Float;
    return on_number({type, 0, 0, exact_double(text, value), text}, text, ec);
  }

  bool on_bool(bool value, error_code& ec) {
    const std::size_t token = tokens_++;
    if (skip_) return true;
    const Slot slot = expected();
    switch (slot.want) {
      case Want::Bool:
        *static_cast<bool*>(target(slot)) = value;
        return done();
      case Want::Any:
        any_text(slot) += value ? "true" : "false";
        return done();
      case Want::Skip:
        return done();
      case Want::Extra:
        return beyond_record(token, ec);
      default:
        return mismatch(slot, detail::found_bool(value), token, Anchor::After, ec);
    }
  }

  bool on_null(error_code& ec) {
    const std::size_t token = tokens_++;
    if (skip_) return true;
    const Slot slot = expected();
    if (slot.want == Want::Extra) return beyond_record(token, ec);
    if (slot.want == Want::Skip || slot.nullable) return done();
    if (slot.want == Want::Any) {
      any_text(slot) += "null";
      return done();
    }
    return mismatch(slot, "null", token, Anchor::After, ec);
  }

  const std::optional<Fault>& fault() const { return fault_; }

  // Where reading stood when the parser met malformed JSON.
  detail::ReaderState state() const {
    detail::ReaderState state{tokens_, skip_ > 0, false, value_path(), container_path()};
    if (depth_ > 0) {
      const Frame& frame = frames_[depth_ - 1];
      state.record_array_full =
          frame.kind == FrameKind::RecordArray && frame.count >= frame.record->members().size();
    }
    return state;
  }

 private:
  Frame& top() { return frames_[depth_ - 1]; }

  static std::string describe(const Record& record) {
    return "struct " + std::string(record.name());
  }

  static std::string expecting(const Slot& slot) {
    switch (slot.want) {
      case Want::Record:
        return describe(*slot.record);
      case Want::I32:
        return "i32";
      case Want::Bool:
        return "a boolean";
      case Want::F64:
        return "f64";
      case Want::List:
        return "a sequence";
      default:
        return "a string";
    }
  }

  static Slot member_slot(const Member& member, void* owner) {
    Slot slot{Want::Text, member.presence == Presence::Optional, &member, nullptr, owner};
    switch (member.kind) {
      case ValueKind::Text:
        break;
      case ValueKind::I32:
        slot.want = Want::I32;
        break;
      case ValueKind::Bool:
        slot.want = Want::Bool;
        break;
      case ValueKind::F64:
        slot.want = Want::F64;
        break;
      case ValueKind::TextList:
      case ValueKind::RecordList:
        slot.want = Want::List;
        break;
      case ValueKind::Record:
        slot.want = Want::Record;
        slot.record = &member.nested();
        break;
      case ValueKind::Any:
        slot.want = Want::Any;
        break;
    }
    return slot;
  }

  Slot expected() const {
    if (depth_ == 0) {
      return {root_ ? Want::Record : Want::Any, false, nullptr, root_, root_object_};
    }
    const Frame& frame = frames_[depth_ - 1];
    switch (frame.kind) {
      case FrameKind::RecordObject:
        if (frame.member < 0) return {Want::Skip, false, nullptr, nullptr, nullptr};
        return member_slot(frame.record->members()[static_cast<std::size_t>(frame.member)],
                           frame.target);
      case FrameKind::RecordArray: {
        const auto members = frame.record->members();
        if (frame.count >= members.size()) return {Want::Extra, false, nullptr, nullptr, nullptr};
        return member_slot(members[frame.count], frame.target);
      }
      case FrameKind::List:
        return {frame.record ? Want::Record : Want::Text,
                false,
                frame.list,
                frame.record,
                frame.target,
                true};
      default:
        return {Want::Any, false, nullptr, nullptr, frame.target};
    }
  }

  // Storage of the value the slot expects: the root object, a new list
  // element, or the member (made present).
  static void* target(const Slot& slot) {
    if (!slot.member) return slot.owner;
    if (slot.element) {
      if (slot.want == Want::Record) return slot.member->append(slot.owner);
      return &static_cast<std::vector<std::string>*>(slot.owner)->emplace_back();
    }
    return slot.member->place(slot.owner);
  }

  // A text may arrive in parts: only its first part makes a new list element.
  static std::string& text_target(const Slot& slot, bool first) {
    if (slot.element && !first) return static_cast<std::vector<std::string>*>(slot.owner)->back();
    return *static_cast<std::string*>(target(slot));
  }

  std::string& any_text(const Slot& slot) {
    if (slot.member) return *static_cast<std::string*>(slot.member->place(slot.owner));
    auto& text = *static_cast<std::string*>(slot.owner);
    if (depth_ == 0) return text;
    const Frame& frame = frames_[depth_ - 1];
    if (frame.kind == FrameKind::AnyArray && frame.count > 0) text.push_back(',');
    return text;
  }

  static void absent(const Member& member, void* record) {
    if (member.presence == Presence::Defaulted && member.kind == ValueKind::Any) {
      *static_cast<std::string*>(member.place(record)) = "null";
    }
  }

  Frame* push(FrameKind kind, std::size_t token, error_code& ec) {
    if (depth_ >= kMaxNesting) {
      fail(ec, ErrorKind::Syntax, value_path(), "recursion limit exceeded", token, Anchor::AtStart);
      return nullptr;
    }
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.kind = kind;
    frame.record = nullptr;
    frame.list = nullptr;
    frame.target = nullptr;
    frame.seen = 0;
    frame.count = 0;
    frame.member = kNoMember;
    frame.previous = kNoMember;
    frame.key.clear();
    return &frame;
  }

  bool open_record(FrameKind kind, const Slot& slot, std::size_t token, error_code& ec) {
    void* object = nullptr;
    if (depth_ < kMaxNesting) object = target(slot);
    Frame* frame = push(kind, token, ec);
    if (!frame) return false;
    frame->record = slot.record;
    frame->target = object;
    return true;
  }

  bool open_list(const Slot& slot, std::size_t token, error_code& ec) {
    void* list = nullptr;
    if (depth_ < kMaxNesting) list = slot.member->place(slot.owner);
    Frame* frame = push(FrameKind::List, token, ec);
    if (!frame) return false;
    frame->list = slot.member;
    if (slot.member->kind == ValueKind::RecordList) frame->record = &slot.member->nested();
    frame->target = list;
    return true;
  }

  bool open_any(FrameKind kind, char bracket, const Slot& slot, std::size_t token, error_code& ec) {
    std::string* text = nullptr;
    if (depth_ < kMaxNesting) {
      text = &any_text(slot);
      text->push_back(bracket);
    }
    Frame* frame = push(kind, token, ec);
    if (!frame) return false;
    frame->target = text;
    return true;
  }

  bool close() {
    --depth_;
    return done();
  }

  // An unknown member's object or array: read on, counting brackets.
  bool skip() {
    skip_ = 1;
    return true;
  }

  bool end_skipped() {
    if (--skip_ == 0) done();
    return true;
  }

  // A value is complete: the enclosing frame moves on.
  bool done() {
    if (depth_ == 0) return true;
    Frame& frame = top();
    if (frame.kind == FrameKind::RecordObject) {
      frame.member = kNoMember;
    } else {
      ++frame.count;
    }
    return true;
  }

  bool on_number(const Number& number, ParserText text, error_code& ec) {
    const std::size_t token = tokens_++;
    // The parser ends "01" after the "0" and stops at the "1" as if a comma
    // were missing; the number itself is what is malformed.
    const char* after = text.data() + text.size();
    if (after < text_.data() + text_.size() && *after >= '0' && *after <= '9') {
      return fail(ec, ErrorKind::Syntax, value_path(), "invalid number", token, Anchor::AtNextByte);
    }
    if (skip_) return true;
    const Slot slot = expected();
    if (slot.want == Want::Skip) return done();
    if (slot.want == Want::Extra) return beyond_record(token, ec);
    // A number too large for a double is malformed where a double is kept:
    // a fraction anywhere, a wide integer in a double or a JSON value.
    const bool kept_as_double =
        number.type == Number::Type::Float ||
        (number.type == Number::Type::Wide && (slot.want == Want::F64 || slot.want == Want::Any));
    if (kept_as_double && !std::isfinite(number.d)) {
      return fail(ec, ErrorKind::Syntax, value_path(), "number out of range", token, Anchor::After);
    }
    switch (slot.want) {
      case Want::I32: {
        if (number.type == Number::Type::Float) {
          return mismatch(slot, found(number), token, Anchor::After, ec);
        }
        const bool fits = number.type == Number::Type::Signed
                              ? number.i >= std::numeric_limits<std::int32_t>::min() &&
                                    number.i <= std::numeric_limits<std::int32_t>::max()
                              : number.type == Number::Type::Unsigned &&
                                    number.u <= std::numeric_limits<std::int32_t>::max();
        if (!fits) {
          return fail(ec, ErrorKind::Data, value_path(),
                      "invalid value: " + found(number) + ", expected i32", token, Anchor::After);
        }
        *static_cast<std::int32_t*>(target(slot)) = static_cast<std::int32_t>(
            number.type == Number::Type::Signed ? number.i : static_cast<std::int64_t>(number.u));
        return done();
      }
      case Want::F64: {
        double& value = *static_cast<double*>(target(slot));
        switch (number.type) {
          case Number::Type::Signed:
            value = static_cast<double>(number.i);
            break;
          case Number::Type::Unsigned:
            value = static_cast<double>(number.u);
            break;
          case Number::Type::Wide:
          case Number::Type::Float:
            value = number.d;
            break;
        }
        return done();
      }
      case Want::Any: {
        std::string& out = any_text(slot);
        if (number.type == Number::Type::Float) {
          append_double(out, number.d);
        } else {
          out.append(text.data(), text.size());
        }
        return done();
      }
      default:
        return mismatch(slot, found(number), token, Anchor::After, ec);
    }
  }

  bool beyond_record(std::size_t token, error_code& ec) {
    return fail(ec, ErrorKind::Syntax, container_path(), "trailing characters", token,
                Anchor::AtStart);
  }

  bool mismatch(const Slot& slot, std::string_view found_value, std::size_t token, Anchor anchor,
                error_code& ec) {
    std::string reason = "invalid type: ";
    reason += found_value;
    reason += ", expected ";
    reason += expecting(slot);
    return fail(ec, ErrorKind::Data, value_path(), std::move(reason), token, anchor);
  }

  bool fail(error_code& ec, ErrorKind kind, std::string location, std::string reason,
            std::size_t token, Anchor anchor) {
    fault_ = Fault{kind, std::move(location), std::move(reason), token, anchor};
    ec = boost::json::error::exception;
    return false;
  }

  // Location of the value being read, and of the innermost open object or array.
  std::string value_path() const { return path_to(depth_); }
  std::string container_path() const { return depth_ > 0 ? path_to(depth_ - 1) : std::string(); }

  // Keys joined by ".", list positions as "[i]".
  std::string path_to(std::size_t depth) const {
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) {
      const Frame& frame = frames_[i];
      if (frame.kind == FrameKind::RecordObject || frame.kind == FrameKind::AnyObject) {
        if (!path.empty()) path.push_back('.');
        if (frame.kind == FrameKind::RecordObject && frame.member >= 0) {
          path += frame.record->members()[static_cast<std::size_t>(frame.member)].key;
        } else {
          path += frame.key;
        }
      } else {
        path += '[' + std::to_string(frame.count) + ']';
      }
    }
    return path;
  }

  std::string_view text_;
  const Record* root_;  // null: any value
  void* root_object_;
  std::vector<Frame> frames_;  // kept between uses so their key buffers are reused
  std::size_t depth_ = 0;      // frames in use
  std::size_t skip_ = 0;       // open arrays and objects inside a skipped value
  std::size_t tokens_ = 0;     // tokens met so far
  std::string key_;            // a key that arrives in parts
  std::string scratch_;        // a string in parts that is not stored as text
  std::optional<Fault> fault_;
};

std::size_t fault_index(std::string_view text, const Fault& fault) {
  const std::size_t start = detail::scan_tokens(text, fault.token).next;
  const std::size_t end = detail::token_end(text, start);
  switch (fault.anchor) {
    case Anchor::Before:
      return start;
    case Anchor::AtStart:
      return std::min(start + 1, text.size());
    case Anchor::After:
      return end;
    case Anchor::AfterBlanks:
      return detail::skip_whitespace(text, end);
    case Anchor::AtNextByte:
      return std::min(end + 1, text.size());
  }
  return end;
}

}  // namespace

namespace detail {

namespace {

std::optional<ReadError> read_root(std::string_view text, const Record* record, void* object) {
  boost::json::parse_options options;
  // Deeper than the records go, so that the reader's own limit applies to
  // them; skipped values are limited only by this.
  options.max_depth = kMaxNesting + 1;
  boost::json::basic_parser<Reader> parser(options, text, record, object);
  error_code ec;
  const char* data = text.empty() ? "" : text.data();
  const std::size_t stop = parser.write_some(false, data, text.size(), ec);
  const Reader& reader = parser.handler();
  if (const auto& fault = reader.fault()) {
    return error_at(text, fault->kind, fault->location, fault->reason, fault_index(text, *fault));
  }
  if (ec) {
    ParserError error = ParserError::Other;
    if (ec == boost::json::error::illegal_leading_surrogate ||
        ec == boost::json::error::illegal_trailing_surrogate) {
      error = ParserError::Surrogate;
    } else if (ec == boost::json::error::exponent_overflow) {
      error = ParserError::ExponentOverflow;
    }
    return describe_syntax_fault(text, stop, error, reader.state());
  }
  if (stop < text.size()) {
    return error_at(text, ErrorKind::Syntax, {}, "trailing characters", stop + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ReadError> read_into(std::string_view text, const Record& record, void* object) {
  return read_root(text, &record, object);
}

std::optional<ReadError> read_any_into(std::string_view text, std::string& compact) {
  return read_root(text, nullptr, &compact);
}

}  // namespace detail
}  // namespace json
