// A small JSON value for the inspector's machine-readable output: objects keep their keys in insertion
// order, so the output is stable from run to run.
#pragma once
#include <stdint.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::builder {

// Builds a tree of JSON values in memory and prints it as indented text. A value is made through
// the implicit constructors or through Array and Object, filled with Push and Set, and printed by
// calling Write on the root, which recurses into the children. The kind is fixed at construction
// and decides which field Write prints, so Push belongs on an array and Set on an object; what is
// added to another kind is stored but not printed. Children are held by value, so a tree owns all
// its parts and can be copied or moved whole.
class Json {
 public:
  enum class Kind { Null, Bool, Int, String, Array, Object };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : kind_(Kind::Bool), bool_(b) {}
  Json(int v) : kind_(Kind::Int), int_(v) {}
  Json(int64_t v) : kind_(Kind::Int), int_(v) {}
  Json(uint32_t v) : kind_(Kind::Int), int_(v) {}
  Json(uint64_t v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  // Without this overload a string literal would convert to bool, a built-in conversion, before
  // std::string, and would be printed as true.
  Json(const char* s) : kind_(Kind::String), string_(s) {}
  Json(std::string s) : kind_(Kind::String), string_(std::move(s)) {}

  static Json Array() {
    Json j;
    j.kind_ = Kind::Array;
    return j;
  }
  static Json Object() {
    Json j;
    j.kind_ = Kind::Object;
    return j;
  }
  // Works for any element type that one of the constructors accepts; an empty vector gives an
  // empty array, not null.
  template <class T>
  static Json ArrayOf(const std::vector<T>& values) {
    Json j = Array();
    for (const T& v : values) j.Push(Json(v));
    return j;
  }

  // Appends without looking for an earlier member of that name, so a key set twice is printed
  // twice. Returning the object itself lets calls be chained.
  Json& Set(std::string key, Json value) {
    members_.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  Json& Push(Json value) {
    items_.push_back(std::move(value));
    return *this;
  }

  // indent is the depth of the line the value starts on; the opening bracket follows on that line,
  // children go two spaces deeper, and the closing bracket returns to indent. No newline is
  // written after the value.
  void Write(std::ostream& out, int indent = 0) const {
    switch (kind_) {
      case Kind::Null:
        out << "null";
        break;
      case Kind::Bool:
        out << (bool_ ? "true" : "false");
        break;
      case Kind::Int:
        out << int_;
        break;
      case Kind::String:
        WriteString(out, string_);
        break;
      case Kind::Array:
        if (items_.empty()) {
          out << "[]";
          break;
        }
        out << "[\n";
        for (size_t i = 0; i < items_.size(); ++i) {
          Pad(out, indent + 2);
          items_[i].Write(out, indent + 2);
          out << (i + 1 < items_.size() ? ",\n" : "\n");
        }
        Pad(out, indent);
        out << "]";
        break;
      case Kind::Object:
        if (members_.empty()) {
          out << "{}";
          break;
        }
        out << "{\n";
        for (size_t i = 0; i < members_.size(); ++i) {
          Pad(out, indent + 2);
          WriteString(out, members_[i].first);
          out << ": ";
          members_[i].second.Write(out, indent + 2);
          out << (i + 1 < members_.size() ? ",\n" : "\n");
        }
        Pad(out, indent);
        out << "}";
        break;
    }
  }

  // Escapes as JSON requires; bytes that do not form valid UTF-8 become U+FFFD, so the output always parses.
  static void WriteString(std::ostream& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    out << '"';
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        switch (c) {
          case '"':
            out << "\\\"";
            break;
          case '\\':
            out << "\\\\";
            break;
          case '\n':
            out << "\\n";
            break;
          case '\r':
            out << "\\r";
            break;
          case '\t':
            out << "\\t";
            break;
          case '\b':
            out << "\\b";
            break;
          case '\f':
            out << "\\f";
            break;
          default:
            if (c < 0x20)
              out << "\\u00" << hex[c >> 4] << hex[c & 0xF];
            else
              out << static_cast<char>(c);
        }
        ++i;
        continue;
      }
      size_t n = Utf8SequenceLength(s, i);
      if (n == 0) {
        out << "\\ufffd";
        // Only one byte is skipped, so the byte after a broken lead byte is judged afresh: 0xC3
        // followed by "A" gives U+FFFD and then "A".
        ++i;
      } else {
        out.write(s.data() + i, static_cast<std::streamsize>(n));
        i += n;
      }
    }
    out << '"';
  }

 private:
  static void Pad(std::ostream& out, int n) { out << std::string(static_cast<size_t>(n), ' '); }

  // Length of the valid UTF-8 sequence at i (lead byte 0x80 or above), or 0 when it is not valid.
  static size_t Utf8SequenceLength(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only encode values below 0x80,
    // which fit one byte.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return 0;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return 0;
    return n;
  }

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  std::string string_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace kestrin::builder
