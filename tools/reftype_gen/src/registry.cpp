#include "registry.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "catalogue_error.h"
#include "name_order.h"
#include "type_parser.h"

namespace tarn::reftype_gen {

namespace {

constexpr std::size_t kBaseKindCount = 9;
// Past this many, the rest of a broken catalogue's failures are only counted.
constexpr std::size_t kListedFailures = 40;
// A full family's entries grow as kinds^parameters; far beyond any real family (729), a
// catalogue mistake would exhaust memory instead of failing.
constexpr std::size_t kMaxFamilyEntries = 100000;
// Stub names carry four digits.
constexpr std::size_t kMaxStubs = 10000;
constexpr const char* kRootObject = "System.Object";
// Origins without namespace roots: the built-in types, and the module's own types.
constexpr const char* kBuiltinOrigin = "builtin";
constexpr const char* kModuleOrigin = "module";

std::string stub_name(std::size_t number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "Ma%04zu", number);
  return buf;
}

// The definition with its open parts filled from `args`, in order.
TypeRef close(const TypeRef& definition, const std::vector<TypeRef>& args) {
  TypeRef out = definition;
  std::size_t next = 0;
  for (auto& s : out.segments) {
    for (int k = 0; k < s.open_arity; ++k) s.args.push_back(args.at(next++));
    s.open_arity = 0;
  }
  return out;
}

std::size_t open_arity(const TypeRef& t) {
  std::size_t n = 0;
  for (const auto& s : t.segments) n += static_cast<std::size_t>(s.open_arity);
  return n;
}

struct Sorted {
  std::string key;
  std::size_t index;
};

class Builder {
 public:
  explicit Builder(const Catalogue& c) : c_(c) {}

  Registry run() {
    index_types();
    check_base_kinds();
    expand_families();
    list_type2();
    sort_and_check(reg_.type1, type1_where_, "type1");
    sort_and_check(reg_.type2, type2_where_, "type2");
    check_across_lists();
    build_stubs();
    check_groups();
    check_expectations();
    if (!failures_.empty()) {
      if (failures_.size() > kListedFailures) {
        const auto more = failures_.size() - kListedFailures;
        failures_.resize(kListedFailures);
        failures_.push_back("... and " + std::to_string(more) + " more failures");
      }
      throw CatalogueError(std::move(failures_));
    }
    return std::move(reg_);
  }

 private:
  void fail(const Location& where, const std::string& what) {
    failures_.push_back(where.text() + ": " + what);
  }
  void fail(const std::string& what) { failures_.push_back(what); }

  const TypeDecl* lookup(const TypeRef& t) const {
    if (t.form != TypeRef::Form::named) return nullptr;
    const auto it = decls_.find(definition_key(t));
    return it == decls_.end() ? nullptr : it->second;
  }

  // Every named type inside `t` is known and closed; reports each that is not.
  bool resolve(const TypeRef& t, const Location& where, const std::string& context) {
    switch (t.form) {
      case TypeRef::Form::parameter:
        fail(where, context + ": generic parameter " + t.parameter + " has no argument");
        return false;
      case TypeRef::Form::array:
        return resolve(t.element.front(), where, context);
      case TypeRef::Form::named:
        break;
    }
    if (t.is_open()) {
      fail(where, context + ": " + display_name(t) + " is an open definition, not a type");
      return false;
    }
    if (lookup(t) == nullptr) {
      fail(where, context + ": unknown type " + definition_key(t) +
                      " (not in the catalogue's types, or not with that many arguments)");
      return false;
    }
    bool ok = true;
    for (const auto* a : t.arguments()) ok = resolve(*a, where, context) && ok;
    return ok;
  }

  bool is_value(const TypeRef& t) const {
    const auto* d = lookup(t);
    return d != nullptr && d->is_value();
  }

  // The reduced form of one type argument: the root object type for a reference type (or,
  // where the parameter is constrained, exactly a constraint), a stand-in enumeration of the
  // module for an enumeration, and any other value type as itself with reduced arguments.
  void check_argument(const TypeRef& arg, const std::vector<TypeRef>* constraints,
                      const Location& where, const std::string& context) {
    if (arg.form == TypeRef::Form::array) {
      fail(where, context + ": array argument " + display_name(arg) +
                      " is a reference type; write " + kRootObject);
      return;
    }
    const auto* d = lookup(arg);
    if (d == nullptr) return;  // reported by resolve
    const std::string name = display_name(arg);
    if (d->kind == Kind::enum_) {
      if (d->origin != kModuleOrigin) {
        fail(where, context + ": enumeration argument " + name +
                        " must be written as one of the module's stand-in enumerations");
      }
      return;
    }
    if (d->kind == Kind::struct_) {
      for (const auto* a : arg.arguments()) check_argument(*a, nullptr, where, context);
      return;
    }
    if (constraints != nullptr && !constraints->empty()) {
      if (std::find(constraints->begin(), constraints->end(), arg) == constraints->end()) {
        fail(where, context + ": reference-type argument " + name +
                        " must be written as its parameter's constraint " +
                        display_name(constraints->front()));
      }
      return;
    }
    if (name != kRootObject) {
      fail(where,
           context + ": reference-type argument " + name + " must be written as " + kRootObject);
    }
  }

  void index_types() {
    for (const auto& d : c_.types) {
      const std::string name = display_name(d.type);
      if (d.type.form != TypeRef::Form::named || d.type.is_closed_generic()) {
        fail(d.where, name + " is not a plain type or open definition");
        continue;
      }
      const auto [it, fresh] = decls_.emplace(name, &d);
      if (!fresh) {
        fail(d.where, name + " is listed twice (first at " + it->second->where.text() + ")");
        continue;
      }
      check_origin(d, name);
    }
  }

  // A type's origin is the one whose namespace root is the longest prefix of its name.
  void check_origin(const TypeDecl& d, const std::string& name) {
    const auto& roots = c_.origins.at(d.origin);
    if (roots.empty()) return;  // built-in and module types are listed by name
    std::string best_origin;
    std::size_t best = 0;
    for (const auto& [origin, origin_roots] : c_.origins) {
      for (const auto& r : origin_roots) {
        if (name.size() > r.size() && name.compare(0, r.size(), r) == 0 && name[r.size()] == '.' &&
            r.size() > best) {
          best = r.size();
          best_origin = origin;
        }
      }
    }
    if (best_origin != d.origin) {
      fail(d.where,
           name + " is listed under origin " + d.origin + " but its namespace " +
               (best_origin.empty() ? "belongs to no origin" : "is " + best_origin + "'s"));
    }
  }

  void check_base_kinds() {
    if (c_.base_kinds.size() != kBaseKindCount) {
      fail(c_.base_kinds_where.line == 0 ? Location{"catalogue", 0} : c_.base_kinds_where,
           "the catalogue declares " + std::to_string(c_.base_kinds.size()) +
               " base argument kinds; the registry has " + std::to_string(kBaseKindCount));
    }
    for (std::size_t i = 0; i < c_.base_kinds.size(); ++i) {
      const auto& b = c_.base_kinds[i];
      if (!resolve(b, c_.base_kinds_where, "base kind")) continue;
      check_argument(b, nullptr, c_.base_kinds_where, "base kind");
      for (std::size_t k = 0; k < i; ++k) {
        if (c_.base_kinds[k] == b) {
          fail(c_.base_kinds_where, "base kind " + display_name(b) + " is named twice");
        }
      }
    }
  }

  const TypeDecl* open_decl(const TypeRef& t, const Location& where, const std::string& what) {
    const auto* d = lookup(t);
    if (!t.is_open() || t.is_closed_generic() || d == nullptr) {
      fail(where, what + " " + display_name(t) + " is not an open definition of the catalogue");
      return nullptr;
    }
    return d;
  }

  void expand_families() {
    for (const auto& f : c_.families) {
      const std::string label = "family " + display_name(f.definition);
      const auto* def = open_decl(f.definition, f.where, label + ":");
      if (def == nullptr) continue;
      const std::size_t arity = open_arity(f.definition);
      std::vector<const TypeDecl*> members{def};
      std::vector<TypeRef> member_types{f.definition};
      for (const auto& comp : f.companions) {
        const auto* d = open_decl(comp, f.where, label + ": companion");
        if (d == nullptr) continue;
        if (open_arity(comp) != arity) {
          fail(f.where, label + ": companion " + display_name(comp) + " has " +
                            std::to_string(open_arity(comp)) + " parameters, not " +
                            std::to_string(arity));
          continue;
        }
        members.push_back(d);
        member_types.push_back(comp);
      }

      std::vector<std::vector<TypeRef>> lists;
      std::vector<Location> list_where;
      if (f.structure == Family::Structure::full) {
        std::vector<TypeRef> kinds;
        for (const auto& b : c_.base_kinds) {
          if (std::find(f.excluded.begin(), f.excluded.end(), b) == f.excluded.end()) {
            kinds.push_back(b);
          }
        }
        for (const auto& x : f.excluded) {
          if (std::find(c_.base_kinds.begin(), c_.base_kinds.end(), x) == c_.base_kinds.end()) {
            fail(f.where, label + ": " + display_name(x) + " is not a base kind");
          }
        }
        std::size_t total = 1;
        for (std::size_t i = 0; i < arity && total <= kMaxFamilyEntries; ++i) total *= kinds.size();
        if (total > kMaxFamilyEntries) {
          fail(f.where, label + ": every combination of " + std::to_string(kinds.size()) +
                            " kinds in " + std::to_string(arity) + " places is more than " +
                            std::to_string(kMaxFamilyEntries) + " entries");
          continue;
        }
        std::vector<std::size_t> digit(arity, 0);
        if (!kinds.empty()) {
          while (true) {
            std::vector<TypeRef> l;
            for (const auto d : digit) l.push_back(kinds[d]);
            lists.push_back(std::move(l));
            list_where.push_back(f.where);
            std::size_t pos = arity;
            while (pos > 0 && ++digit[pos - 1] == kinds.size()) digit[--pos] = 0;
            if (pos == 0) break;
          }
        }
      } else if (f.structure == Family::Structure::diagonal) {
        for (const auto& b : c_.base_kinds) {
          lists.emplace_back(arity, b);
          list_where.push_back(f.where);
        }
      }
      for (std::size_t i = 0; i < f.extras.size(); ++i) {
        if (f.extras[i].size() != arity) {
          fail(f.extra_where[i], label + ": an entry has " + std::to_string(f.extras[i].size()) +
                                     " arguments, the definition " + std::to_string(arity));
          continue;
        }
        lists.push_back(f.extras[i]);
        list_where.push_back(f.extra_where[i]);
      }
      if (lists.size() != f.expected) {
        fail(f.where, label + ": " + std::to_string(lists.size()) +
                          " entries, the catalogue states " + std::to_string(f.expected));
      }
      for (std::size_t m = 0; m < members.size(); ++m) {
        for (std::size_t i = 0; i < lists.size(); ++i) {
          TypeRef t = close(member_types[m], lists[i]);
          const std::string name = display_name(t);
          bool known = true;
          for (const auto& a : lists[i]) known = resolve(a, list_where[i], name) && known;
          if (!known) continue;
          for (const auto& a : lists[i]) check_argument(a, nullptr, list_where[i], name);
          reg_.type1.push_back(Entry{t, name, csharp_name(t), members[m]->origin});
          type1_where_.push_back(list_where[i]);
        }
      }
    }
  }

  void list_type2() {
    for (const auto& d : c_.types) {
      if (d.origin == kModuleOrigin) continue;
      reg_.type2.push_back(Entry{d.type, display_name(d.type), csharp_name(d.type), d.origin});
      type2_where_.push_back(d.where);
    }
  }

  // Sorts by the collation and reports names that it cannot tell apart.
  void sort_and_check(std::vector<Entry>& list, std::vector<Location>& where,
                      const std::string& label) {
    std::vector<Sorted> order;
    order.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) order.push_back({order_.key(list[i].display), i});
    std::stable_sort(order.begin(), order.end(),
                     [](const Sorted& a, const Sorted& b) { return a.key < b.key; });
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (order[i].key == order[i - 1].key) {
        const auto& a = list[order[i - 1].index];
        const auto& b = list[order[i].index];
        fail(where[order[i].index],
             label + ": " +
                 (a.display == b.display ? b.display + " occurs twice"
                                         : "\"" + a.display + "\" and \"" + b.display +
                                               "\" are equal under the collation") +
                 " (also " + where[order[i - 1].index].text() + ")");
      }
    }
    std::vector<Entry> sorted;
    std::vector<Location> sorted_where;
    sorted.reserve(list.size());
    for (const auto& o : order) {
      sorted.push_back(std::move(list[o.index]));
      sorted_where.push_back(where[o.index]);
    }
    list = std::move(sorted);
    where = std::move(sorted_where);
  }

  void check_across_lists() {
    std::map<std::string, std::size_t> type2_keys;
    for (std::size_t i = 0; i < reg_.type2.size(); ++i) {
      type2_keys.emplace(order_.key(reg_.type2[i].display), i);
    }
    for (std::size_t i = 0; i < reg_.type1.size(); ++i) {
      const auto it = type2_keys.find(order_.key(reg_.type1[i].display));
      if (it != type2_keys.end()) {
        fail(type1_where_[i], "\"" + reg_.type1[i].display + "\" of type1 and \"" +
                                  reg_.type2[it->second].display +
                                  "\" of type2 are equal under the collation");
      }
    }
  }

  std::string conversion(const TypeRef& t) const {
    return display_name(t) == kRootObject ? "GetObj()"
                                          : std::string("(").append(csharp_name(t)) + ")GetObj()";
  }

  void build_stubs() {
    if (c_.stubs.size() > kMaxStubs) {
      fail(c_.stubs[kMaxStubs].where,
           "more than " + std::to_string(kMaxStubs) + " stubs: their names have four digits");
      return;
    }
    std::vector<std::string> op_keys;
    for (std::size_t n = 0; n < c_.stubs.size(); ++n) {
      const auto& s = c_.stubs[n];
      const auto& op = c_.operations[s.operation];
      const std::string name = stub_name(n);
      const std::string label = name + " (" + op.name + ")";
      bool ok = true;
      for (std::size_t i = 0; i < s.args.size(); ++i) {
        if (!resolve(s.args[i], s.where, label)) {
          ok = false;
          continue;
        }
        const auto c = op.type_constraints.find(op.type_params[i]);
        std::vector<TypeRef> constraints;
        if (c != op.type_constraints.end()) {
          for (const auto& t : c->second)
            constraints.push_back(substitute(t, op.type_params, s.args));
        }
        check_argument(s.args[i], &constraints, s.where, label);
      }
      const TypeRef declaring = substitute(op.declaring, op.type_params, s.args);
      ok = resolve(declaring, s.where, label) && ok;
      std::vector<TypeRef> params;
      for (const auto& p : op.params) {
        params.push_back(substitute(p.type, op.type_params, s.args));
        ok = resolve(params.back(), s.where, label) && ok;
      }
      std::optional<TypeRef> result;
      if (op.result) {
        result = substitute(*op.result, op.type_params, s.args);
        ok = resolve(*result, s.where, label) && ok;
      }
      op_keys.push_back(definition_key(op.declaring) + "." + op.name);
      const auto* declaring_decl = lookup(declaring);
      stub_origin_.push_back(declaring_decl ? declaring_decl->origin : std::string());
      if (!ok) {
        reg_.stubs.push_back(StubCode{name, "", false});
        continue;
      }

      // The instance, when there is one, and every argument come from GetObj converted to the
      // parameter's type; converting null to a value type is the fault.
      bool faults = op.instance;
      std::string locals;
      std::string args;
      for (std::size_t i = 0; i < params.size(); ++i) {
        const auto mode = op.params[i].mode;
        const std::string local = std::string("a").append(std::to_string(i));
        if (mode != Parameter::Mode::out_ && is_value(params[i])) faults = true;
        if (!args.empty()) args += ", ";
        if (mode == Parameter::Mode::ref_) {
          locals += csharp_name(params[i]) + " " + local + " = " + conversion(params[i]) + "; ";
          args += "ref " + local;
        } else if (mode == Parameter::Mode::out_) {
          locals += csharp_name(params[i]) + " " + local + "; ";
          args += "out " + local;
        } else {
          args += conversion(params[i]);
        }
      }
      std::string type_args;
      for (std::size_t i = s.args.size() - op.method_param_count; i < s.args.size(); ++i) {
        type_args += type_args.empty() ? "<" : ", ";
        type_args += csharp_name(s.args[i]);
      }
      if (!type_args.empty()) type_args += ">";
      const std::string target =
          op.instance ? "(" + conversion(declaring) + ")" : csharp_name(declaring);
      const std::string call = target + "." + op.name + type_args + "(" + args + ")";
      const std::string statement = locals + (result ? "SetObj(" + call + ");" : call + ";");
      if (faults != s.marked_fault) {
        fail(s.where, label + ": marked " + (s.marked_fault ? "fault" : "ok") + " but it " +
                          (faults ? "raises a null-reference fault (an instance operation or a "
                                    "value-typed parameter)"
                                  : "passes every argument without a fault"));
      }
      reg_.stubs.push_back(StubCode{name, statement, faults});
    }
    // Stubs of one operation are adjacent.
    std::map<std::string, std::size_t> last_seen;
    for (std::size_t n = 0; n < op_keys.size(); ++n) {
      const auto it = last_seen.find(op_keys[n]);
      if (it != last_seen.end() && it->second + 1 != n) {
        fail(c_.stubs[n].where, stub_name(n) + ": " + op_keys[n] + " also has stub " +
                                    stub_name(it->second) +
                                    "; stubs of one operation are adjacent");
      }
      last_seen[op_keys[n]] = n;
    }
  }

  void check_groups() {
    if (reg_.stubs.size() != c_.stubs.size()) return;  // the stubs were refused as a whole
    for (const auto& g : c_.groups) {
      const std::string label = "group " + stub_name(g.first) + "-" + stub_name(g.last);
      if (g.first != g.first_stub) {
        fail(g.where, label + " starts at " + stub_name(g.first) + " but its first stub is " +
                          stub_name(g.first_stub));
      }
      const std::size_t stated = g.last - g.first + 1;
      if (g.stub_count != stated) {
        fail(g.where, label + " holds " + std::to_string(g.stub_count) + " stubs, its range " +
                          std::to_string(stated));
      }
      std::size_t faults = 0;
      for (std::size_t i = g.first_stub; i < g.first_stub + g.stub_count; ++i) {
        if (reg_.stubs[i].faults) ++faults;
      }
      if (faults != g.faults) {
        fail(g.where, label + ": " + std::to_string(faults) + " stubs fault, the group states " +
                          std::to_string(g.faults));
      }
    }
  }

  const std::vector<Entry>* list_of(const std::string& name) const {
    if (name == "type1") return &reg_.type1;
    if (name == "type2") return &reg_.type2;
    return nullptr;
  }

  void check_expectations() {
    for (const auto& e : c_.expectations) {
      const auto* list = list_of(e.list);
      const std::size_t size = list ? list->size() : reg_.stubs.size();
      auto compare = [&](const std::string& what, std::size_t found) {
        if (found != e.number) {
          fail(e.where, e.list + " " + what + ": " + std::to_string(found) + ", expected " +
                            std::to_string(e.number));
        }
      };
      std::string name;
      if (e.type) {
        if (!resolve(*e.type, e.where, "expectation")) continue;
        name = display_name(*e.type);
      }
      switch (e.what) {
        case Expectation::What::count:
          compare("count", size);
          break;
        case Expectation::What::faults:
          compare("faulting stubs", static_cast<std::size_t>(
                                        std::count_if(reg_.stubs.begin(), reg_.stubs.end(),
                                                      [](const StubCode& s) { return s.faults; })));
          break;
        case Expectation::What::kind: {
          if (list != &reg_.type2) {
            fail(e.where, "kinds are counted in type2");
            break;
          }
          std::size_t n = 0;
          for (const auto& entry : reg_.type2) {
            const auto* d = lookup(entry.type);
            const bool builtin = entry.origin == kBuiltinOrigin;
            const bool open = entry.type.is_open();
            const bool value = d != nullptr && d->is_value();
            if ((e.word == "builtin" && builtin) || (e.word == "open" && !builtin && open) ||
                (e.word == "value" && !builtin && !open && value) ||
                (e.word == "reference" && !builtin && !open && !value)) {
              ++n;
            }
          }
          compare("entries of kind " + e.word, n);
          break;
        }
        case Expectation::What::origin: {
          if (c_.origins.count(e.word) == 0) {
            fail(e.where, "unknown origin " + e.word);
            break;
          }
          std::size_t n = 0;
          if (list) {
            for (const auto& entry : *list) n += entry.origin == e.word ? 1 : 0;
          } else {
            for (const auto& o : stub_origin_) n += o == e.word ? 1 : 0;
          }
          compare("entries of origin " + e.word, n);
          break;
        }
        case Expectation::What::mentions: {
          std::size_t n = 0;
          if (list) {
            for (const auto& entry : *list) n += mentions(entry.type, name) ? 1 : 0;
          } else {
            for (const auto& s : c_.stubs) {
              n += std::any_of(s.args.begin(), s.args.end(),
                               [&](const TypeRef& a) { return mentions(a, name); })
                       ? 1
                       : 0;
            }
          }
          compare("entries mentioning " + name, n);
          break;
        }
        case Expectation::What::first:
        case Expectation::What::last: {
          if (!list || list->empty()) {
            fail(e.where, e.list + " has no " +
                              (e.what == Expectation::What::first ? "first" : "last") +
                              " entry to compare");
            break;
          }
          const auto& entry = e.what == Expectation::What::first ? list->front() : list->back();
          if (entry.display != name) {
            fail(e.where, e.list + " " + (e.what == Expectation::What::first ? "first" : "last") +
                              " entry is " + entry.display + ", expected " + name);
          }
          break;
        }
        case Expectation::What::has:
          if (!list || std::none_of(list->begin(), list->end(),
                                    [&](const Entry& x) { return x.display == name; })) {
            fail(e.where, e.list + " lacks " + name);
          }
          break;
        case Expectation::What::stub_origin:
          for (const auto& o : e.origins) {
            if (c_.origins.count(o) == 0) fail(e.where, "unknown origin " + o);
          }
          if (e.last >= reg_.stubs.size()) {
            fail(e.where, "there are " + std::to_string(reg_.stubs.size()) + " stubs, none is " +
                              stub_name(e.last));
            break;
          }
          for (unsigned n = e.first; n <= e.last; ++n) {
            if (std::find(e.origins.begin(), e.origins.end(), stub_origin_[n]) == e.origins.end()) {
              fail(e.where, stub_name(n) + "'s operation belongs to " + stub_origin_[n] +
                                ", outside this range's origins");
            }
          }
          break;
      }
    }
  }

  const Catalogue& c_;
  NameOrder order_;
  std::map<std::string, const TypeDecl*> decls_;
  Registry reg_;
  std::vector<Location> type1_where_, type2_where_;
  std::vector<std::string> stub_origin_;
  std::vector<std::string> failures_;
};

}  // namespace

std::string csharp_name(const TypeRef& type) {
  static const std::map<std::string, std::string> keywords = [] {
    std::map<std::string, std::string> m;
    for (const auto& [word, t] : keyword_aliases()) m.emplace(display_name(t), word);
    return m;
  }();
  switch (type.form) {
    case TypeRef::Form::parameter:
      return type.parameter;
    case TypeRef::Form::array:
      return csharp_name(type.element.front()) + "[]";
    case TypeRef::Form::named:
      break;
  }
  if (!type.is_closed_generic() && !type.is_open()) {
    const auto k = keywords.find(display_name(type));
    if (k != keywords.end()) return k->second;
  }
  std::string out = "global::";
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
      for (std::size_t k = 0; k < s.args.size(); ++k) {
        if (k > 0) out += ", ";
        out += csharp_name(s.args[k]);
      }
      out += '>';
    }
  }
  return out;
}

Registry build_registry(const Catalogue& catalogue) {
  return Builder(catalogue).run();
}

}  // namespace tarn::reftype_gen
