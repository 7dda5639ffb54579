#include "type_parser.h"

#include <algorithm>
#include <cctype>

#include "catalogue_error.h"

namespace tarn::reftype_gen {

namespace {

bool is_ident_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool is_ident_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

TypeRef library(const char* name) {
  return TypeRef::named({Segment{"System", {}, 0}, Segment{name, {}, 0}});
}

}  // namespace

const std::map<std::string, TypeRef>& keyword_aliases() {
  static const std::map<std::string, TypeRef> table = {
      {"bool", library("Boolean")},  {"char", library("Char")},     {"sbyte", library("SByte")},
      {"byte", library("Byte")},     {"short", library("Int16")},   {"ushort", library("UInt16")},
      {"int", library("Int32")},     {"uint", library("UInt32")},   {"long", library("Int64")},
      {"ulong", library("UInt64")},  {"float", library("Single")},  {"double", library("Double")},
      {"string", library("String")}, {"object", library("Object")}, {"decimal", library("Decimal")},
  };
  return table;
}

TypeParser::TypeParser(std::string_view text, const std::map<std::string, TypeRef>& aliases,
                       const std::vector<std::string>& params)
    : text_(text), aliases_(aliases), params_(params) {}

void TypeParser::skip_space() {
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
}

void TypeParser::fail(const std::string& reason) {
  const std::string where = pos_ < text_.size()
                                ? "at \"" + std::string(text_.substr(pos_, 24)) + "\""
                                : "at the end of the line";
  throw LineError(reason + " " + where);
}

bool TypeParser::at_end() {
  skip_space();
  return pos_ >= text_.size();
}

char TypeParser::peek() {
  skip_space();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

std::string_view TypeParser::rest() {
  skip_space();
  return text_.substr(pos_);
}

bool TypeParser::accept(char c) {
  if (peek() != c) return false;
  ++pos_;
  return true;
}

void TypeParser::expect(char c) {
  if (!accept(c)) fail(std::string("expected '") + c + "'");
}

bool TypeParser::accept_word(std::string_view word) {
  skip_space();
  if (text_.substr(pos_, word.size()) != word) return false;
  const std::size_t end = pos_ + word.size();
  if (end < text_.size() && is_ident_char(text_[end])) return false;
  pos_ = end;
  return true;
}

std::string TypeParser::identifier() {
  skip_space();
  if (pos_ >= text_.size() || !is_ident_start(text_[pos_])) fail("expected a name");
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
  return std::string(text_.substr(start, pos_ - start));
}

TypeRef TypeParser::type() {
  constexpr int kMaxDepth = 16;
  if (depth_ >= kMaxDepth) fail("type arguments nested too deeply");
  ++depth_;
  TypeRef t = named_from(identifier());
  --depth_;
  while (accept('[')) {
    expect(']');
    t = TypeRef::array_of(std::move(t));
  }
  return t;
}

std::vector<TypeRef> TypeParser::type_list() {
  std::vector<TypeRef> out;
  out.push_back(type());
  while (accept(',')) out.push_back(type());
  if (!at_end()) fail("unexpected text after the type list");
  return out;
}

TypeRef TypeParser::named_from(std::string first) {
  // Arguments of one part: "<>" or "<,,>" for an open definition, else a list of types.
  auto parse_args = [this](Segment& s) {
    if (!accept('<')) return;
    const char c = peek();
    if (c == ',' || c == '>') {
      int commas = 0;
      while (accept(',')) ++commas;
      expect('>');
      s.open_arity = commas + 1;
      return;
    }
    s.args.push_back(type());
    while (accept(',')) s.args.push_back(type());
    expect('>');
  };

  const bool is_param = std::find(params_.begin(), params_.end(), first) != params_.end();
  Segment head{first, {}, 0};
  parse_args(head);
  std::vector<Segment> parts;
  if (is_param) {
    if (!head.args.empty() || head.open_arity > 0 || peek() == '.') {
      fail("generic parameter " + first + " used as a type with parts or arguments");
    }
    return TypeRef::param(first);
  }
  const auto alias = aliases_.find(first);
  const auto keyword = keyword_aliases().find(first);
  const TypeRef* target = alias != aliases_.end()              ? &alias->second
                          : keyword != keyword_aliases().end() ? &keyword->second
                                                               : nullptr;
  if (target != nullptr) {
    if (target->form != TypeRef::Form::named) fail("alias " + first + " is not a named type");
    parts = target->segments;
    Segment& last = parts.back();
    if (!head.args.empty() || head.open_arity > 0) {
      if (!last.args.empty() || last.open_arity > 0) {
        fail("alias " + first + " already carries generic arguments");
      }
      last.args = std::move(head.args);
      last.open_arity = head.open_arity;
    }
  } else {
    parts.push_back(std::move(head));
  }
  while (accept('.')) {
    Segment s{identifier(), {}, 0};
    parse_args(s);
    parts.push_back(std::move(s));
  }
  return TypeRef::named(std::move(parts));
}

}  // namespace tarn::reftype_gen
