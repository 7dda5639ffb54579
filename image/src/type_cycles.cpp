#include "type_cycles.h"

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "image_error.h"
#include "metadata_queries.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

// Columns used here, by their place in the schema.
constexpr std::uint8_t type_def_extends = 3, type_def_field_list = 4;
constexpr std::uint8_t type_ref_name = 1, type_ref_namespace = 2;
constexpr std::uint8_t field_flags = 0, field_signature = 2;
constexpr std::uint8_t method_name = 3, method_signature = 4;
constexpr std::uint8_t nested_nested = 0, nested_enclosing = 1;
constexpr std::uint8_t generic_param_number = 0, generic_param_owner = 2;
constexpr std::uint8_t constraint_owner = 0, constraint_type = 1;
constexpr std::uint8_t type_spec_signature = 0;

constexpr std::uint16_t field_static = 0x10;

ImageError loop(const Tables& tables, std::uint8_t table, std::uint32_t row, std::uint8_t column,
                const std::string& what) {
  return bad_reference(cell_offset(tables, table, row, column),
                       std::string(table_schema(table).name) + " row " + std::to_string(row) +
                           " column " + table_schema(table).columns[column].name + ": " + what);
}

// A node on a cycle of the directed graph with nodes 1..n and `edges` (from, to), or 0. The
// edges are sorted into runs per node; the walk is depth first with its own stack.
std::uint32_t find_cycle(std::uint32_t n,
                         std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  if (edges.empty()) return 0;
  std::vector<std::uint32_t> first(n + 2, 0);
  for (const auto& e : edges) ++first[e.first + 1];
  for (std::uint32_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<std::uint32_t> to(edges.size());
  {
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (const auto& e : edges) to[fill[e.first]++] = e.second;
  }
  enum : std::uint8_t { unseen, open, closed };
  std::vector<std::uint8_t> state(n + 1, unseen);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // node, next edge
  for (std::uint32_t root = 1; root <= n; ++root) {
    if (state[root] != unseen) continue;
    state[root] = open;
    stack.emplace_back(root, first[root]);
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next == first[node + 1]) {
        state[node] = closed;
        stack.pop_back();
        continue;
      }
      const std::uint32_t target = to[next++];
      if (state[target] == open) return target;
      if (state[target] == unseen) {
        state[target] = open;
        stack.emplace_back(target, first[target]);
      }
    }
  }
  return 0;
}

// Whether the string at the start of `text` is ".ctor" or ".cctor", NUL and all: what
// string_is tells of each, in line.
bool names_constructor(std::span<const std::byte> text) {
  const auto is = [text](const char(&name)[7], std::size_t length) {
    if (text.size() < length + 1) return false;
    for (std::size_t i = 0; i <= length; ++i) {
      if (text[i] != static_cast<std::byte>(name[i])) return false;
    }
    return true;
  };
  return is(".cctor", 6) || is(".ctor\0", 5);
}

// The TypeDef row a TypeDefOrRef index names, or 0 for a TypeRef or TypeSpec.
std::uint32_t type_def_of(std::uint32_t coded) {
  return (coded & 3) == 0 ? coded >> 2 : 0;
}

class CycleCheck {
 public:
  CycleCheck(const Tables& tables, const Heaps& heaps)
      : tables_(tables), heaps_(heaps), cells_(tables) {}

  Status run() {
    TARN_TRY(extends());
    TARN_TRY(nesting());
    TARN_TRY(value_types());
    TARN_TRY(constraints());
    return generic_constructors();
  }

 private:
  Result<std::uint32_t> cell(std::uint8_t table, std::uint32_t row, std::uint8_t column) const {
    return cells_.get(table, row, column);
  }

  // Each type has at most one base in the image: walk every chain once.
  Status extends() {
    const std::uint32_t types = tables_.layout.rows(table::type_def);
    std::vector<std::uint32_t> base(types + 1, 0);
    for (std::uint32_t row = 1; row <= types; ++row) {
      TARN_TRY_ASSIGN(const auto extends, cell(table::type_def, row, type_def_extends));
      base[row] = type_def_of(extends);
    }
    return walk_chains(base, table::type_def, type_def_extends, "the type extends itself");
  }

  Status nesting() {
    const std::uint32_t types = tables_.layout.rows(table::type_def);
    const std::uint32_t rows = tables_.layout.rows(table::nested_class);
    if (rows == 0) return {};
    std::vector<std::uint32_t> enclosing(types + 1, 0);
    std::vector<std::uint32_t> row_of(types + 1, 0);
    for (std::uint32_t row = 1; row <= rows; ++row) {
      TARN_TRY_ASSIGN(const auto nested, cell(table::nested_class, row, nested_nested));
      TARN_TRY_ASSIGN(const auto outer, cell(table::nested_class, row, nested_enclosing));
      if (enclosing[nested] != 0) {
        return loop(tables_, table::nested_class, row, nested_nested,
                    "TypeDef row " + std::to_string(nested) + " is nested in two types");
      }
      enclosing[nested] = outer;
      row_of[nested] = row;
    }
    std::vector<std::uint8_t> state(types + 1, 0);  // 0 unseen, 1 on this walk, 2 done
    for (std::uint32_t start = 1; start <= types; ++start) {
      std::uint32_t at = start;
      while (at != 0 && state[at] == 0) {
        state[at] = 1;
        at = enclosing[at];
      }
      if (at != 0 && state[at] == 1) {
        return loop(tables_, table::nested_class, row_of[at], nested_enclosing,
                    "TypeDef row " + std::to_string(at) + " encloses itself");
      }
      for (at = start; at != 0 && state[at] == 1; at = enclosing[at]) state[at] = 2;
    }
    return {};
  }

  Status walk_chains(const std::vector<std::uint32_t>& next, std::uint8_t table,
                     std::uint8_t column, const char* what) {
    std::vector<std::uint8_t> state(next.size(), 0);
    for (std::uint32_t start = 1; start < next.size(); ++start) {
      std::uint32_t at = start;
      while (at != 0 && state[at] == 0) {
        state[at] = 1;
        at = next[at];
      }
      if (at != 0 && state[at] == 1) return loop(tables_, table, at, column, what);
      for (at = start; at != 0 && state[at] == 1; at = next[at]) state[at] = 2;
    }
    return {};
  }

  // The TypeDef a field signature holds by value (VALUETYPE or GENERICINST VALUETYPE of a
  // TypeDef), or 0.
  std::uint32_t held_by_value(std::uint32_t signature) const {
    auto blob = heaps_.blob_at(signature);
    if (!blob) return 0;
    BoundedReader& sig = blob.value();
    auto first = sig.u8();
    if (!first || first.value() != 0x06) return 0;
    for (;;) {
      auto element = sig.u8();
      if (!element) return 0;
      switch (element.value()) {
        case 0x1F:  // custom modifiers
        case 0x20:
          if (!sig.compressed()) return 0;
          continue;
        case 0x15:  // GENERICINST: its definition follows
          continue;
        case 0x11: {
          auto token = sig.compressed();
          return token ? type_def_of(token.value()) : 0;
        }
        default:
          return 0;
      }
    }
  }

  Result<bool> is_value_type(std::uint32_t row) {
    TARN_TRY_ASSIGN(const auto extends, cell(table::type_def, row, type_def_extends));
    if ((extends & 3) != 1 || (extends >> 2) == 0) return false;
    // Runs of types share their base (System.Object most of all): the answer for the last
    // TypeRef asked about is kept.
    if (extends >> 2 == last_base_) return last_base_is_value_;
    TARN_TRY_ASSIGN(const auto ns, cell(table::type_ref, extends >> 2, type_ref_namespace));
    TARN_TRY_ASSIGN(const auto name, cell(table::type_ref, extends >> 2, type_ref_name));
    last_base_ = extends >> 2;
    last_base_is_value_ = string_is(heaps_, ns, "System") &&
                          (string_is(heaps_, name, "ValueType") || string_is(heaps_, name, "Enum"));
    return last_base_is_value_;
  }

  // A value type whose instance fields hold, by value, a type that holds it again: its size
  // has no end. Generic arguments do not matter: S<T> holding S<X> grows whatever X is.
  Status value_types() {
    if (tables_.layout.rows(table::field_ptr) != 0) return {};  // fields through a Ptr table
    const std::uint32_t types = tables_.layout.rows(table::type_def);
    const std::uint32_t fields = tables_.layout.rows(table::field);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::vector<std::uint32_t> field_of_edge;
    for (std::uint32_t row = 1; row <= types; ++row) {
      TARN_TRY_ASSIGN(const bool value_type, is_value_type(row));
      if (!value_type) continue;
      TARN_TRY_ASSIGN(const auto begin, cell(table::type_def, row, type_def_field_list));
      std::uint32_t end = fields + 1;
      if (row < types) {
        TARN_TRY_ASSIGN(const auto next, cell(table::type_def, row + 1, type_def_field_list));
        end = next;
      }
      for (std::uint32_t f = begin; f < end && f <= fields; ++f) {
        TARN_TRY_ASSIGN(const auto flags, cell(table::field, f, field_flags));
        if ((flags & field_static) != 0) continue;
        TARN_TRY_ASSIGN(const auto signature, cell(table::field, f, field_signature));
        const std::uint32_t held = held_by_value(signature);
        if (held == 0 || held > types) continue;
        edges.emplace_back(row, held);
        field_of_edge.push_back(f);
      }
    }
    const auto copy = edges;
    if (const std::uint32_t node = find_cycle(types, edges); node != 0) {
      std::uint32_t field = 0;
      for (std::size_t i = 0; i < copy.size() && field == 0; ++i) {
        if (copy[i].first == node) field = field_of_edge[i];
      }
      return loop(tables_, table::field, field, field_signature,
                  "the value type of TypeDef row " + std::to_string(node) +
                      " holds itself by value through its fields");
    }
    return {};
  }

  // A generic parameter constrained by a parameter of the same owner: a loop of those.
  Status constraints() {
    const std::uint32_t params = tables_.layout.rows(table::generic_param);
    const std::uint32_t rows = tables_.layout.rows(table::generic_param_constraint);
    if (rows == 0) return {};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t row = 1; row <= rows; ++row) {
      TARN_TRY_ASSIGN(const auto param,
                      cell(table::generic_param_constraint, row, constraint_owner));
      TARN_TRY_ASSIGN(const auto type, cell(table::generic_param_constraint, row, constraint_type));
      if ((type & 3) != 2) continue;
      TARN_TRY_ASSIGN(const auto type_spec_blob,
                      cell(table::type_spec, type >> 2, type_spec_signature));
      auto blob = heaps_.blob_at(type_spec_blob);
      if (!blob) continue;
      BoundedReader& sig = blob.value();
      const auto element = sig.u8();
      const auto number = sig.compressed();
      if (!element || !number || (element.value() != 0x13 && element.value() != 0x1E)) continue;
      TARN_TRY_ASSIGN(const auto owner, cell(table::generic_param, param, generic_param_owner));
      // VAR names a parameter of the type, MVAR one of the method: only a parameter of the
      // same owner can close a loop.
      if ((element.value() == 0x1E) != ((owner & 1) != 0)) continue;
      // The owner's parameters are one run of the table (sorted by owner), around this one.
      for (const int step : {-1, 1}) {
        bool found = false;
        for (std::int64_t other = param; other >= 1 && other <= params; other += step) {
          const auto at = static_cast<std::uint32_t>(other);
          TARN_TRY_ASSIGN(const auto other_owner,
                          cell(table::generic_param, at, generic_param_owner));
          if (other_owner != owner) break;
          TARN_TRY_ASSIGN(const auto other_number,
                          cell(table::generic_param, at, generic_param_number));
          if (other_number == number.value()) {
            edges.emplace_back(param, at);
            found = true;
            break;
          }
        }
        if (found) break;
      }
    }
    if (const std::uint32_t node = find_cycle(params, edges); node != 0) {
      return loop(tables_, table::generic_param, node, generic_param_owner,
                  "the generic parameter's constraints lead back to it");
    }
    return {};
  }

  Status generic_constructors() {
    const std::uint32_t params = tables_.layout.rows(table::generic_param);
    for (std::uint32_t row = 1; row <= params; ++row) {
      TARN_TRY_ASSIGN(const auto owner, cell(table::generic_param, row, generic_param_owner));
      if ((owner & 1) == 0) continue;
      TARN_TRY_ASSIGN(const auto name, cell(table::method_def, owner >> 1, method_name));
      if (string_is(heaps_, name, ".cctor") || string_is(heaps_, name, ".ctor")) {
        return loop(tables_, table::generic_param, row, generic_param_owner,
                    "MethodDef row " + std::to_string(owner >> 1) +
                        ", a constructor or type initializer, has generic parameters");
      }
    }
    // Every method's name, most failing on their first byte, which is not the '.' of ".ctor"
    // and ".cctor".
    const TableCells methods(tables_, table::method_def);
    const std::span<const std::byte> names = heaps_.strings().bytes();
    for (std::uint32_t row = 1; row <= methods.rows(); ++row) {
      const std::uint32_t name = methods.get(row, method_name);
      if (name >= names.size() || names[name] != std::byte{'.'}) continue;
      if (!names_constructor(names.subspan(name))) continue;
      const std::uint32_t signature = methods.get(row, method_signature);
      // blob_bytes finds what blob_at finds, without a reader and its Results.
      std::span<const std::byte> blob;
      if (!heaps_.blob_bytes(signature, blob)) continue;
      if (!blob.empty() && (std::to_integer<unsigned>(blob[0]) & 0x10) != 0) {
        return loop(tables_, table::method_def, row, method_signature,
                    "a constructor or type initializer has a generic signature");
      }
    }
    return {};
  }

  const Tables& tables_;
  const Heaps& heaps_;
  const MetadataCells cells_;
  std::uint32_t last_base_ = 0;  // a TypeRef row; 0 for none yet
  bool last_base_is_value_ = false;
};

}  // namespace

Status check_type_cycles(const Tables& tables, const Heaps& heaps) {
  return CycleCheck(tables, heaps).run();
}

}  // namespace tarn::image
