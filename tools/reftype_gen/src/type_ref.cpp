#include "type_ref.h"

#include <cassert>

namespace tarn::reftype_gen {

TypeRef TypeRef::named(std::vector<Segment> parts) {
  TypeRef t;
  t.form = Form::named;
  t.segments = std::move(parts);
  return t;
}

TypeRef TypeRef::param(std::string name) {
  TypeRef t;
  t.form = Form::parameter;
  t.parameter = std::move(name);
  return t;
}

TypeRef TypeRef::array_of(TypeRef element) {
  TypeRef t;
  t.form = Form::array;
  t.element.push_back(std::move(element));
  return t;
}

bool TypeRef::is_open() const {
  for (const auto& s : segments) {
    if (s.open_arity > 0) return true;
  }
  return false;
}

bool TypeRef::is_closed_generic() const {
  for (const auto& s : segments) {
    if (!s.args.empty()) return true;
  }
  return false;
}

std::vector<const TypeRef*> TypeRef::arguments() const {
  std::vector<const TypeRef*> out;
  for (const auto& s : segments) {
    for (const auto& a : s.args) out.push_back(&a);
  }
  return out;
}

bool operator==(const TypeRef& a, const TypeRef& b) {
  if (a.form != b.form) return false;
  switch (a.form) {
    case TypeRef::Form::parameter:
      return a.parameter == b.parameter;
    case TypeRef::Form::array:
      return a.element == b.element;
    case TypeRef::Form::named:
      break;
  }
  if (a.segments.size() != b.segments.size()) return false;
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const auto& x = a.segments[i];
    const auto& y = b.segments[i];
    if (x.name != y.name || x.open_arity != y.open_arity || !(x.args == y.args)) return false;
  }
  return true;
}

namespace {

void append_name(const TypeRef& type, bool as_definition, std::string& out) {
  switch (type.form) {
    case TypeRef::Form::parameter:
      out += type.parameter;
      return;
    case TypeRef::Form::array:
      append_name(type.element.front(), as_definition, out);
      out += "[]";
      return;
    case TypeRef::Form::named:
      break;
  }
  for (std::size_t i = 0; i < type.segments.size(); ++i) {
    const auto& s = type.segments[i];
    if (i > 0) out += '.';
    out += s.name;
    if (s.open_arity > 0) {
      out += '<';
      out.append(static_cast<std::size_t>(s.open_arity - 1), ',');
      out += '>';
    } else if (!s.args.empty()) {
      out += '<';
      if (as_definition) {
        out.append(s.args.size() - 1, ',');
      } else {
        for (std::size_t k = 0; k < s.args.size(); ++k) {
          if (k > 0) out += ',';
          append_name(s.args[k], false, out);
        }
      }
      out += '>';
    }
  }
}

}  // namespace

std::string display_name(const TypeRef& type) {
  std::string out;
  append_name(type, false, out);
  return out;
}

std::string definition_key(const TypeRef& type) {
  std::string out;
  append_name(type, true, out);
  return out;
}

TypeRef substitute(const TypeRef& type, const std::vector<std::string>& params,
                   const std::vector<TypeRef>& args) {
  assert(params.size() == args.size());
  switch (type.form) {
    case TypeRef::Form::parameter:
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i] == type.parameter) return args[i];
      }
      return type;
    case TypeRef::Form::array:
      return TypeRef::array_of(substitute(type.element.front(), params, args));
    case TypeRef::Form::named:
      break;
  }
  TypeRef out = type;
  for (auto& s : out.segments) {
    for (auto& a : s.args) a = substitute(a, params, args);
  }
  return out;
}

bool mentions(const TypeRef& type, const std::string& display) {
  switch (type.form) {
    case TypeRef::Form::parameter:
      return false;
    case TypeRef::Form::array:
      return mentions(type.element.front(), display);
    case TypeRef::Form::named:
      break;
  }
  if (!type.is_closed_generic()) return display_name(type) == display;
  for (const auto* a : type.arguments()) {
    if (mentions(*a, display)) return true;
  }
  return false;
}

}  // namespace tarn::reftype_gen
