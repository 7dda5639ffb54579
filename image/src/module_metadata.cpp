/*
 * Turns the bytes of a module image into a ModuleMetadata: types with their members, assembly and
 * type references, exported and forwarded types, and the members and generic instantiations taken
 * from other assemblies. read_module_metadata validates the image, then read builds the layers
 * from the PE headers up to the names, and a Reader over those layers decodes the tables.
 * CodeUsers records which methods' code names which rows; it has to be filled and finished before
 * member_refs and instantiations ask it for places. InstantiationCollector merges what the
 * signature blobs hold. Failures travel up as Result values and come out as an ImageError.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "cli_header.h"
#include "foreign_instantiations.h"
#include "heaps.h"
#include "il_token_uses.h"
#include "image_error.h"
#include "metadata_names.h"
#include "metadata_root.h"
#include "pe_headers.h"
#include "seen_indexes.h"
#include "table_layout.h"
#include "table_rows.h"
#include "tarn/image/metadata.h"

namespace tarn::image {

namespace {

namespace t = table;

// Columns of the schema (table_schema.cpp).
constexpr std::uint8_t type_def_extends = 3, type_def_fields = 4, type_def_methods = 5;
constexpr std::uint8_t field_name = 1, field_signature = 2;
constexpr std::uint8_t method_name = 3, method_signature = 4;
constexpr std::uint8_t member_ref_class = 0, member_ref_name = 1, member_ref_signature = 2;
// assembly_ref_major starts a run of four version columns: assembly_refs reads columns 0 to 3 by
// adding to it.
constexpr std::uint8_t assembly_ref_major = 0, assembly_ref_name = 6, assembly_ref_culture = 7;
constexpr std::uint8_t exported_name = 2, exported_namespace = 3, exported_implementation = 4;
constexpr std::uint8_t type_spec_signature = 0;
constexpr std::uint8_t stand_alone_sig_signature = 0;
constexpr std::uint8_t method_spec_method = 0, method_spec_instantiation = 1;
constexpr std::uint8_t property_name = 1, property_type = 2;
constexpr std::uint8_t property_map_parent = 0, property_map_list = 1;
constexpr std::uint8_t generic_param_owner = 2;

// An instantiation names at most this many places that make it, and a blob shared by many
// rows names at most this many of them: the names are for messages, and stay few however
// many rows a module has.
constexpr std::size_t max_places = 8;

// First byte of a type blob that holds a generic instantiation; foreign_parent looks for it before
// it reads the type that is instantiated.
constexpr std::uint8_t genericinst = 0x15;
// First byte of a field signature. member_refs takes a reference that starts with any other byte
// for a method.
constexpr std::uint8_t kind_field = 0x06;

// The MethodDef rows whose code names each row of the tables a signature can come from. Kept as
// one list of uses, not a list per row: it grows with the code, never with a table's rows.
class CodeUsers {
 public:
  explicit CodeUsers(const Tables& tables) : tables_(tables) {}

  // A token holds its table in the top byte and its row in the low 24 bits, so 0x0A000005 is row 5
  // of table 0x0A. Tokens of tables not listed here are dropped. Call this before finish(), with
  // methods in row order.
  void note(std::uint32_t method, std::uint32_t token) {
    const std::uint32_t row = token & 0xFFFFFF;
    switch (token >> 24) {
      case t::member_ref:
        note_member_ref(method, row);
        break;
      case t::method_spec:
        // add() refuses a row outside the table, so the cell below is read for an existing row.
        if (add(t::method_spec, row, method)) {
          // The method it instantiates: a member reference is used by this method too.
          const auto coded = read_cell(tables_, t::method_spec, row, method_spec_method);
          // The low bit tells the two possible tables apart and the rest is the row: value 11 has
          // bit 1 set and names MemberRef row 5. A method of this module has the bit clear and
          // needs no note.
          if (coded && (coded.value() & 1) == 1) note_member_ref(method, coded.value() >> 1);
        }
        break;
      case t::type_spec:
      case t::stand_alone_sig:
        add(static_cast<std::uint8_t>(token >> 24), row, method);
        break;
      default:
        break;
    }
  }

  // After the walk: each row's methods in method order, each once.
  void finish() {
    // The sort compares table and row but not method; being stable, it leaves the methods of a row
    // in the order they were noted, which is row order.
    std::stable_sort(uses_.begin(), uses_.end(), [](const Use& a, const Use& b) {
      return std::tie(a.table, a.row) < std::tie(b.table, b.row);
    });
    // unique drops neighbours only, so it depends on the sort. If method 7 names row 1, then row
    // 2, then row 1 again, add() keeps three uses; sorting brings the two for row 1 together and
    // one of them goes.
    uses_.erase(std::unique(uses_.begin(), uses_.end(),
                            [](const Use& a, const Use& b) {
                              return a.table == b.table && a.row == b.row && a.method == b.method;
                            }),
                uses_.end());
  }

  // The methods whose code names `row` of `table`, at most `most` of them.
  std::vector<std::uint32_t> methods(std::uint8_t table, std::uint32_t row,
                                     std::size_t most = SIZE_MAX) const {
    // The method in the key plays no part in the comparison, so the search lands on the first use
    // of the row. It needs the order that finish() makes.
    const Use key{table, row, 0};
    auto it = std::lower_bound(uses_.begin(), uses_.end(), key, [](const Use& a, const Use& b) {
      return std::tie(a.table, a.row) < std::tie(b.table, b.row);
    });
    std::vector<std::uint32_t> out;
    // A row's uses lie side by side, so the first use of another row ends the list, as does
    // reaching `most`.
    for (; it != uses_.end() && it->table == table && it->row == row && out.size() < most; ++it) {
      out.push_back(it->method);
    }
    return out;
  }

 private:
  // One fact: the code of `method` names `row` of `table`.
  struct Use {
    std::uint8_t table;
    std::uint32_t row;
    std::uint32_t method;
  };

  // Records the reference itself and, where its parent is a TypeSpec, that row as well, since the
  // TypeSpec's blob is where the instantiation is spelled out.
  void note_member_ref(std::uint32_t method, std::uint32_t row) {
    if (!add(t::member_ref, row, method)) return;
    // A member of an instantiated type (List<int>.Add) uses the TypeSpec of its parent.
    const auto parent = read_cell(tables_, t::member_ref, row, member_ref_class);
    const CodedIndexKind& kind = coded_kind(coded::member_ref_parent);
    if (!parent) return;
    // The low tag bits choose the table and the rest is the row. With 3 tag bits the mask is 7, so
    // value 44 gives tag 4 and row 5.
    const std::uint32_t tag = parent.value() & ((1u << kind.tag_bits) - 1);
    // The tag bits can hold more values than there are target tables, so the tag is checked before
    // it indexes `target`.
    if (tag < kind.tag_count && kind.target[tag] == t::type_spec) {
      add(t::type_spec, parent.value() >> kind.tag_bits, method);
    }
  }

  // False for a row out of range. Methods are walked in row order, so a method's repeated uses
  // of one row mostly come together: only a change of row or method is kept.
  bool add(std::uint8_t table, std::uint32_t row, std::uint32_t method) {
    // Rows count from 1; 0 is the null reference.
    if (row < 1 || row > tables_.layout.rows(table)) return false;
    // Looks at the last entry alone, which keeps this cheap; repeats that are further apart stay
    // until finish().
    if (uses_.empty() || uses_.back().table != table || uses_.back().row != row ||
        uses_.back().method != method) {
      uses_.push_back({table, row, method});
    }
    return true;
  }

  const Tables& tables_;
  // In the order of the walk until finish(), then sorted by table and row. methods() relies on the
  // sorted state.
  std::vector<Use> uses_;
};

// Gathers the instantiations of other assemblies' generic types, each type and argument count
// once. Each distinct blob is walked once, however many rows share it.
class InstantiationCollector {
 public:
  // `rows`: how many rows will name a blob.
  InstantiationCollector(const Heaps& heaps, const MetadataNames& names, std::uint64_t rows)
      : heaps_(heaps),
        names_(names),
        walked_(heaps.blob_heap_size(), SeenIndexes::room_of_set(rows), rows) {}

  // The blob `blob_index` of a row; `places` names the row for messages (asked only when the
  // blob instantiates such a type).
  template <typename Places>
  Status add(std::uint32_t blob_index, BlobShape shape, Places&& places) {
    // insert() is true the first time an index is given. Later rows with the same blob skip the
    // walk and go straight to adding their places.
    if (walked_.insert(blob_index)) {
      Blob walked;
      TARN_TRY(walk(blob_index, shape, walked));
      // Blobs with nothing to report get no entry, so a blob missing from blobs_ means that it was
      // walked and held no such type.
      if (!walked.found.empty()) blobs_.emplace(blob_index, std::move(walked));
    }
    const auto it = blobs_.find(blob_index);
    // `named` counts rows, not names. Once eight rows have named themselves, `places` is not
    // called again for this blob, which saves reading and building names that would be dropped.
    if (it == blobs_.end() || it->second.named == max_places) return {};
    Blob& blob = it->second;
    ++blob.named;
    std::vector<std::string> names;
    TARN_TRY(places(names));
    for (const std::size_t index : blob.found) {
      // Several blobs can hold the same instantiation and add to the same list, so the limit and
      // the test for duplicates apply here too, beyond the count kept for the blob.
      auto& used_by = found_[index].used_by;
      for (std::string& name : names) {
        if (used_by.size() < max_places &&
            std::find(used_by.begin(), used_by.end(), name) == used_by.end()) {
          used_by.push_back(name);
        }
      }
    }
    return {};
  }

  // Call this after the last add(): blobs_ and index_ keep positions in found_, which is moved out
  // here.
  std::vector<TypeInstantiation> take() { return std::move(found_); }

 private:
  struct Blob {
    std::vector<std::size_t> found;  // indexes into found_, each once
    std::size_t named = 0;           // rows that have named themselves for it
  };

  // Finds the instantiations in one blob and leaves in `blob` their positions in found_, adding
  // those not met before.
  Status walk(std::uint32_t blob_index, BlobShape shape, Blob& blob) {
    TARN_TRY_ASSIGN(const auto bytes, heaps_.blob_at(blob_index));
    std::vector<TypeRefInstantiation> raw;
    TARN_TRY(find_type_ref_instantiations(bytes, shape, raw));
    for (const TypeRefInstantiation& one : raw) {
      TypeName type;
      // A type reference can also lead back to this assembly; such types, and those that cannot be
      // named, are left out.
      if (!names_.name_of(t::type_ref, one.type_ref, type) || type.assembly == names_.assembly()) {
        continue;
      }
      // The key copies the names, because `type` is moved into found_ just below.
      auto key = std::make_tuple(type.assembly, type.full_name, one.arguments);
      // found_.size() is the position a new entry is about to get. For a key already present,
      // try_emplace changes nothing and `at` gives the older position: types A, B, A get 0, 1, 0.
      auto [at, fresh] = index_.try_emplace(std::move(key), found_.size());
      if (fresh) found_.push_back({std::move(type), one.arguments, {}});
      blob.found.push_back(at->second);
    }
    // A blob may repeat an instantiation, as a method taking two List<int> does. Positions 1, 0, 1
    // become 0, 1, so add() goes through each one's places once.
    std::sort(blob.found.begin(), blob.found.end());
    blob.found.erase(std::unique(blob.found.begin(), blob.found.end()), blob.found.end());
    return {};
  }

  const Heaps& heaps_;
  const MetadataNames& names_;
  // In the order first met, which is also the order of the result.
  std::vector<TypeInstantiation> found_;
  // From assembly, full type name and argument count to the position in found_. The argument count
  // is part of the key, so one type used with different counts gives separate entries.
  std::map<std::tuple<std::string, std::string, std::uint32_t>, std::size_t> index_;
  // Every blob index given to add(), including those whose blobs held nothing.
  SeenIndexes walked_;
  std::unordered_map<std::uint32_t, Blob> blobs_;  // only the blobs that hold one
};

// Decodes table rows into the public structs. It holds references alone, so the tables, heaps and
// names must outlive it.
struct Reader {
  const Tables& tables;
  const Heaps& heaps;
  const MetadataNames& names;

  Result<std::string> string(std::uint8_t table, std::uint32_t row, std::uint8_t column) const {
    TARN_TRY_ASSIGN(const auto index, read_cell(tables, table, row, column));
    return heaps.string_at(index);
  }

  // The cell holds a blob index. `call_site` goes on to read_signature: definitions pass false,
  // while member references are read with true.
  Result<Signature> signature(std::uint8_t table, std::uint32_t row, std::uint8_t column,
                              bool call_site) const {
    TARN_TRY_ASSIGN(const auto index, read_cell(tables, table, row, column));
    TARN_TRY_ASSIGN(const auto blob, heaps.blob_at(index));
    return read_signature(blob, tables, heaps, names, call_site);
  }

  // The end (exclusive) of the run that `row`'s list column starts.
  Result<std::uint32_t> run_end(std::uint8_t table, std::uint32_t row, std::uint8_t column,
                                std::uint8_t target) const {
    // A run ends where the next row's begins, so two equal starts mean an empty run. The last row
    // has no successor and takes the rest of the table: with 20 Field rows, its run ends at 21.
    if (row == tables.layout.rows(table)) return tables.layout.rows(target) + 1;
    return read_cell(tables, table, row + 1, column);
  }

  Result<std::vector<AssemblyIdentity>> assembly_refs() const {
    std::vector<AssemblyIdentity> refs;
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::assembly_ref); ++row) {
      AssemblyIdentity ref;
      // Pointers in column order, so that one loop can fill the four parts of the version.
      std::array<std::uint16_t*, 4> version = {&ref.major, &ref.minor, &ref.build, &ref.revision};
      for (std::uint8_t i = 0; i < version.size(); ++i) {
        TARN_TRY_ASSIGN(const auto part,
                        read_cell(tables, t::assembly_ref, row,
                                  static_cast<std::uint8_t>(assembly_ref_major + i)));
        *version[i] = static_cast<std::uint16_t>(part);
      }
      TARN_TRY_ASSIGN(ref.name, string(t::assembly_ref, row, assembly_ref_name));
      TARN_TRY_ASSIGN(ref.culture, string(t::assembly_ref, row, assembly_ref_culture));
      // Rows are added in order and none is skipped: row N is refs[N - 1], which forwarded_types
      // relies on.
      refs.push_back(std::move(ref));
    }
    return refs;
  }

  // The GenericParam rows each TypeDef row owns (1-based; index 0 unused).
  Result<std::vector<std::uint32_t>> generic_parameter_counts() const {
    std::vector<std::uint32_t> counts(tables.layout.rows(t::type_def) + 1, 0);
    const CodedIndexKind& kind = coded_kind(coded::type_or_method_def);
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::generic_param); ++row) {
      TARN_TRY_ASSIGN(const auto owner,
                      read_cell(tables, t::generic_param, row, generic_param_owner));
      const std::uint32_t tag = owner & ((1u << kind.tag_bits) - 1);
      const std::uint32_t type = owner >> kind.tag_bits;
      // The owner may also be a method, whose parameters do not count for the type. With one tag
      // bit, owner 6 is TypeDef row 3 and is counted; owner 7 is MethodDef row 3 and is not.
      if (tag < kind.tag_count && kind.target[tag] == t::type_def && type < counts.size()) {
        ++counts[type];
      }
    }
    return counts;
  }

  Result<std::vector<TypeDefinition>> types() const {
    std::vector<TypeDefinition> types;
    TARN_TRY_ASSIGN(const auto generic_counts, generic_parameter_counts());
    const std::uint32_t rows = tables.layout.rows(t::type_def);
    for (std::uint32_t row = 1; row <= rows; ++row) {
      TypeDefinition type;
      type.full_name = names.definitions()[row];
      type.generic_parameters = generic_counts[row];
      TARN_TRY_ASSIGN(const auto extends, read_cell(tables, t::type_def, row, type_def_extends));
      const CodedIndexKind& kind = coded_kind(coded::type_def_or_ref);
      const std::uint32_t tag = extends & ((1u << kind.tag_bits) - 1);
      // 0 means no base type, as for interfaces and System.Object, and has_base keeps its default.
      // Otherwise has_base says whether the base could be named.
      if (extends != 0 && tag < kind.tag_count) {
        type.has_base = names.name_of(kind.target[tag], extends >> kind.tag_bits, type.base);
      }
      TARN_TRY_ASSIGN(const auto first_field, read_cell(tables, t::type_def, row, type_def_fields));
      TARN_TRY_ASSIGN(const auto end_field, run_end(t::type_def, row, type_def_fields, t::field));
      // f is a Field row number; the run's end is exclusive, so an empty run adds no members.
      for (std::uint32_t f = first_field; f < end_field; ++f) {
        MemberDefinition member{MemberKind::field, {}, {}};
        TARN_TRY_ASSIGN(member.name, string(t::field, f, field_name));
        TARN_TRY_ASSIGN(member.signature, signature(t::field, f, field_signature, false));
        type.members.push_back(std::move(member));
      }
      TARN_TRY_ASSIGN(const auto first_method,
                      read_cell(tables, t::type_def, row, type_def_methods));
      TARN_TRY_ASSIGN(const auto end_method,
                      run_end(t::type_def, row, type_def_methods, t::method_def));
      // Methods follow the fields in `members`, both in row order.
      for (std::uint32_t m = first_method; m < end_method; ++m) {
        MemberDefinition member{MemberKind::method, {}, {}};
        TARN_TRY_ASSIGN(member.name, string(t::method_def, m, method_name));
        TARN_TRY_ASSIGN(member.signature, signature(t::method_def, m, method_signature, false));
        type.members.push_back(std::move(member));
      }
      types.push_back(std::move(type));
    }
    return types;
  }

  // The TypeDef row owning each row of a member table (`list` the TypeDef column that starts
  // its run), 1-based; 0 for a row no type owns.
  Result<std::vector<std::uint32_t>> owners(std::uint8_t member_table, std::uint8_t owner_table,
                                            std::uint8_t list, std::uint8_t owner_column) const {
    std::vector<std::uint32_t> owner(tables.layout.rows(member_table) + 1, 0);
    for (std::uint32_t row = 1; row <= tables.layout.rows(owner_table); ++row) {
      // When the owner table is TypeDef, the row itself is the type. For PropertyMap, the row only
      // links, and its parent column gives the type.
      std::uint32_t type = row;
      if (owner_column != no_column) {
        TARN_TRY_ASSIGN(type, read_cell(tables, owner_table, row, owner_column));
      }
      TARN_TRY_ASSIGN(const auto first, read_cell(tables, owner_table, row, list));
      TARN_TRY_ASSIGN(const auto end, run_end(owner_table, row, list, member_table));
      // A map row with parent 4 and list 1, followed by one with list 3, makes type 4 the owner of
      // properties 1 and 2. The bound on owner.size() keeps a run from writing past the member
      // table.
      for (std::uint32_t m = first; m < end && m < owner.size(); ++m) owner[m] = type;
    }
    return owner;
  }
  // Tells owners() that the owner table's rows are the types themselves. 0 could not serve, since
  // property_map_parent is column 0.
  static constexpr std::uint8_t no_column = 0xFF;

  std::string type_name(std::uint32_t type_def) const {
    // Row 0, which owners() gives a member without a type, and rows out of range become "?", so a
    // place can still be written for a message.
    return type_def >= 1 && type_def < names.definitions().size() ? names.definitions()[type_def]
                                                                  : std::string("?");
  }

  Result<std::vector<std::string>> exported_types() const {
    std::vector<std::string> out;
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::exported_type); ++row) {
      TARN_TRY_ASSIGN(const auto name, string(t::exported_type, row, exported_name));
      TARN_TRY_ASSIGN(const auto ns, string(t::exported_type, row, exported_namespace));
      // A nested type appears under its own name here; forwarded_types is where enclosing names
      // are put in front.
      out.push_back(ns.empty() ? name : ns + "." + name);
    }
    return out;
  }

  // ExportedType rows whose implementation is an AssemblyRef, and those nested in them (their
  // implementation the row of the enclosing type, a chain of at most max_nesting rows).
  Result<std::vector<TypeName>> forwarded_types(const std::vector<AssemblyIdentity>& refs) const {
    // Implementation: two tag bits, 0 File, 1 AssemblyRef, 2 ExportedType.
    constexpr std::uint32_t assembly_ref_tag = 1, exported_type_tag = 2;
    // Also ends a chain that loops, such as a row whose implementation is itself; after 16 rows
    // without reaching an AssemblyRef the type is left out.
    constexpr unsigned max_nesting = 16;
    std::vector<TypeName> out;
    const std::uint32_t rows = tables.layout.rows(t::exported_type);
    for (std::uint32_t row = 1; row <= rows; ++row) {
      std::string full_name;
      std::uint32_t at = row;
      for (unsigned level = 0; level < max_nesting; ++level) {
        TARN_TRY_ASSIGN(const auto name, string(t::exported_type, at, exported_name));
        TARN_TRY_ASSIGN(const auto ns, string(t::exported_type, at, exported_namespace));
        const std::string own = ns.empty() ? name : ns + "." + name;
        // The chain runs from the inner type outwards, so each name goes in front: "Inner" becomes
        // "Ns.Outer/Inner".
        full_name = full_name.empty() ? own : own + "/" + full_name;
        TARN_TRY_ASSIGN(const auto implementation,
                        read_cell(tables, t::exported_type, at, exported_implementation));
        // The two low bits are the tag. Implementation 22 has tag 2 and leads on to ExportedType
        // row 5; 9 has tag 1 and names AssemblyRef row 2, which is refs[1].
        const std::uint32_t target = implementation >> 2;
        if ((implementation & 3) == assembly_ref_tag) {
          if (target >= 1 && target <= refs.size()) {
            out.push_back({refs[target - 1].name, std::move(full_name)});
          }
          break;
        }
        // A type of a file of this assembly, or damage: not forwarded.
        if ((implementation & 3) != exported_type_tag || target < 1 || target > rows) break;
        at = target;
      }
    }
    return out;
  }

  // The type a MemberRef's parent names when it is in another assembly: a type reference, or
  // a generic instantiation of one. False for members of this module's own types.
  Result<bool> foreign_parent(std::uint32_t parent_value, TypeName& out) const {
    const CodedIndexKind& kind = coded_kind(coded::member_ref_parent);
    const std::uint32_t tag = parent_value & ((1u << kind.tag_bits) - 1);
    const std::uint32_t row = parent_value >> kind.tag_bits;
    // A parent that fits no known table counts as not foreign, rather than as an error.
    if (tag >= kind.tag_count) return false;
    if (kind.target[tag] == t::type_ref) {
      if (!names.name_of(t::type_ref, row, out)) return false;
    } else if (kind.target[tag] == t::type_spec) {
      TARN_TRY_ASSIGN(const auto index, read_cell(tables, t::type_spec, row, type_spec_signature));
      TARN_TRY_ASSIGN(auto blob, heaps.blob_at(index));
      TARN_TRY_ASSIGN(const auto element, blob.u8());
      if (element != genericinst) return false;
      TARN_TRY(blob.skip(1));  // class or valuetype
      TARN_TRY_ASSIGN(const auto encoded, blob.compressed());
      // The low two bits are the tag of a TypeDefOrRef index, where 1 is TypeRef: 13 is TypeRef
      // row 3. An instantiation of a type defined here has tag 0 and ends as false.
      if ((encoded & 3) != 1 || !names.name_of(t::type_ref, encoded >> 2, out)) return false;
    } else {
      return false;
    }
    // A TypeRef may name this assembly itself, so `out` can be filled even when the answer is
    // false; callers must then drop it.
    return out.assembly != names.assembly();
  }

  Result<std::vector<MemberReference>> member_refs(
      const CodeUsers& code, const std::vector<std::uint32_t>& method_owner) const {
    std::vector<MemberReference> refs;
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::member_ref); ++row) {
      TARN_TRY_ASSIGN(const auto parent_value,
                      read_cell(tables, t::member_ref, row, member_ref_class));
      MemberReference ref;
      TARN_TRY_ASSIGN(const bool foreign, foreign_parent(parent_value, ref.parent));
      if (!foreign) continue;
      TARN_TRY_ASSIGN(ref.name, string(t::member_ref, row, member_ref_name));
      TARN_TRY_ASSIGN(const auto index,
                      read_cell(tables, t::member_ref, row, member_ref_signature));
      TARN_TRY_ASSIGN(const auto blob, heaps.blob_at(index));
      // A copy of the reader, so that looking at the first byte leaves `blob` at its start for
      // read_signature.
      BoundedReader first = blob;
      TARN_TRY_ASSIGN(const auto convention, first.u8());
      ref.kind = convention == kind_field ? MemberKind::field : MemberKind::method;
      TARN_TRY_ASSIGN(ref.signature, read_signature(blob, tables, heaps, names, true));
      // No limit is passed, so a member reference lists every method whose code names it, unlike
      // the places of an instantiation.
      for (const std::uint32_t method : code.methods(t::member_ref, row)) {
        TARN_TRY_ASSIGN(auto name, method_place(method, method_owner));
        ref.used_by.push_back(std::move(name));
      }
      refs.push_back(std::move(ref));
    }
    return refs;
  }

  // "Ns.Type::Method" for a MethodDef row.
  Result<std::string> method_place(std::uint32_t method,
                                   const std::vector<std::uint32_t>& method_owner) const {
    TARN_TRY_ASSIGN(const auto name, string(t::method_def, method, method_name));
    // method_owner must have a slot for every MethodDef row, as owners() makes it; a method
    // without a type comes out as "?::Name".
    return type_name(method_owner[method]) + "::" + name;
  }

  // The methods whose code names `row` of `table`, the first few.
  Status add_methods(std::vector<std::string>& places, const CodeUsers& code, std::uint8_t table,
                     std::uint32_t row, const std::vector<std::uint32_t>& method_owner) const {
    for (const std::uint32_t method : code.methods(table, row, max_places)) {
      TARN_TRY_ASSIGN(auto name, method_place(method, method_owner));
      places.push_back(std::move(name));
    }
    return {};
  }

  // Every signature column that can instantiate a type, each row with the places that name it.
  Result<std::vector<TypeInstantiation>> instantiations(
      const CodeUsers& code, const std::vector<std::uint32_t>& method_owner) const {
    // Counts the rows of the seven tables walked below, to size the collector's record of seen
    // blobs. A table added to the walk belongs in this sum too.
    std::uint64_t rows = 0;
    for (const std::uint8_t table : {t::type_spec, t::field, t::method_def, t::member_ref,
                                     t::stand_alone_sig, t::method_spec, t::property}) {
      rows += tables.layout.rows(table);
    }
    InstantiationCollector collector(heaps, names, rows);
    const auto cell = [this](std::uint8_t table, std::uint32_t row, std::uint8_t column) {
      return read_cell(tables, table, row, column);
    };
    // Base types first: "class Bag : List<int, int>" names the type.
    std::map<std::uint32_t, std::vector<std::string>> type_spec_bases;
    const CodedIndexKind& extends_kind = coded_kind(coded::type_def_or_ref);
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::type_def); ++row) {
      TARN_TRY_ASSIGN(const auto extends, read_cell(tables, t::type_def, row, type_def_extends));
      const std::uint32_t tag = extends & ((1u << extends_kind.tag_bits) - 1);
      const std::uint32_t type_spec_row = extends >> extends_kind.tag_bits;
      // An Extends of 0 has tag 0, which is TypeDef, so types without a base drop out here with no
      // test of their own.
      if (tag < extends_kind.tag_count && extends_kind.target[tag] == t::type_spec) {
        auto& bases = type_spec_bases[type_spec_row];
        // Several types can extend the same TypeSpec row, so the list is capped like the other
        // places.
        if (bases.size() < max_places) bases.push_back("type " + type_name(row));
      }
    }
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::type_spec); ++row) {
      TARN_TRY_ASSIGN(const auto index, cell(t::type_spec, row, type_spec_signature));
      TARN_TRY(collector.add(index, BlobShape::type, [&](std::vector<std::string>& places) {
        // Base types go in before the methods, so they are kept first when the collector reaches
        // its limit.
        if (const auto it = type_spec_bases.find(row); it != type_spec_bases.end())
          places = it->second;
        return add_methods(places, code, t::type_spec, row, method_owner);
      }));
    }
    // Fields and properties: a blob's place is the member, "field Ns.Type::name".
    const auto add_members = [&](std::uint8_t table, std::uint8_t signature_column,
                                 std::uint8_t name_column, const std::vector<std::uint32_t>& owner,
                                 const char* kind) -> Status {
      // Shared by fields and properties, which differ in table, columns and in how their owners
      // are found.
      for (std::uint32_t row = 1; row <= tables.layout.rows(table); ++row) {
        TARN_TRY_ASSIGN(const auto index, cell(table, row, signature_column));
        TARN_TRY(collector.add(
            index, BlobShape::signature, [&](std::vector<std::string>& places) -> Status {
              TARN_TRY_ASSIGN(const auto name, string(table, row, name_column));
              places.push_back(std::string(kind) + " " + type_name(owner[row]) + "::" + name);
              return {};
            }));
      }
      return {};
    };
    TARN_TRY_ASSIGN(const auto field_owner,
                    owners(t::field, t::type_def, type_def_fields, no_column));
    TARN_TRY(add_members(t::field, field_signature, field_name, field_owner, "field"));
    for (std::uint32_t row = 1; row <= tables.layout.rows(t::method_def); ++row) {
      TARN_TRY_ASSIGN(const auto index, cell(t::method_def, row, method_signature));
      TARN_TRY(collector.add(index, BlobShape::signature,
                             [&](std::vector<std::string>& places) -> Status {
                               // A method definition's own signature is placed at that method, not
                               // at the methods that call it.
                               TARN_TRY_ASSIGN(auto name, method_place(row, method_owner));
                               places.push_back(std::move(name));
                               return {};
                             }));
    }
    // These rows have no name of their own to show, or belong to another type, so their places are
    // the methods whose code names them. A row that no code names still adds its instantiations,
    // without a place.
    const struct {
      std::uint8_t table;
      std::uint8_t column;
    } used_from_code[] = {
        {t::member_ref, member_ref_signature},
        {t::stand_alone_sig, stand_alone_sig_signature},
        {t::method_spec, method_spec_instantiation},
    };
    for (const auto& source : used_from_code) {
      for (std::uint32_t row = 1; row <= tables.layout.rows(source.table); ++row) {
        TARN_TRY_ASSIGN(const auto index, cell(source.table, row, source.column));
        TARN_TRY(collector.add(index, BlobShape::signature, [&](std::vector<std::string>& places) {
          return add_methods(places, code, source.table, row, method_owner);
        }));
      }
    }
    // Properties reach their type through PropertyMap, so the owner is read from its parent
    // column.
    TARN_TRY_ASSIGN(const auto property_owner,
                    owners(t::property, t::property_map, property_map_list, property_map_parent));
    TARN_TRY(add_members(t::property, property_type, property_name, property_owner, "property"));
    return collector.take();
  }
};

// Each layer is built from the one before, and the first failure ends the read. `identity` is
// taken by value, since it is moved into the result at the end.
Result<ModuleMetadata> read(std::span<const std::byte> bytes, AssemblyIdentity identity) {
  // The image passed validate_image: these layers read again what was checked.
  const BoundedReader file(bytes, 0, "image");
  TARN_TRY_ASSIGN(const auto pe, read_pe_headers(file));
  TARN_TRY_ASSIGN(const auto cli, read_cli_header(pe.sections, pe.cli_header));
  TARN_TRY_ASSIGN(const auto root, pe.sections.map(cli.metadata.rva, cli.metadata.size, "metadata",
                                                   cli.metadata.offset));
  TARN_TRY_ASSIGN(const auto streams, read_metadata_root(root));
  TARN_TRY_ASSIGN(const auto tables, read_table_stream(streams.tables));
  TARN_TRY_ASSIGN(const auto heaps, Heaps::read(streams));
  TARN_TRY_ASSIGN(const auto names, MetadataNames::read(tables, heaps, identity.name));
  const Reader reader{tables, heaps, names};

  ModuleMetadata out;
  TARN_TRY_ASSIGN(out.assembly_refs, reader.assembly_refs());
  TARN_TRY_ASSIGN(out.types, reader.types());
  TARN_TRY_ASSIGN(out.exported_types, reader.exported_types());
  // Needs out.assembly_refs complete, because the AssemblyRef rows are looked up in it.
  TARN_TRY_ASSIGN(out.forwarded_types, reader.forwarded_types(out.assembly_refs));
  // The TypeRef table may name a type more than once; the set keeps the first of each assembly and
  // full name, in row order.
  std::set<std::pair<std::string, std::string>> seen;
  // Slot 0 stands for no row, so the loop starts at 1.
  for (std::size_t row = 1; row < names.references().size(); ++row) {
    const TypeName& ref = names.references()[row];
    if (ref.assembly != identity.name && seen.emplace(ref.assembly, ref.full_name).second) {
      out.type_refs.push_back(ref);
    }
  }
  CodeUsers code(tables);
  for_each_token_use(tables, pe.sections, [&code](std::uint32_t method, std::uint32_t token) {
    code.note(method, token);
  });
  // Sorts what the walk noted; member_refs and instantiations search it below and would miss uses
  // if this came later.
  code.finish();
  TARN_TRY_ASSIGN(const auto method_owner,
                  reader.owners(t::method_def, t::type_def, type_def_methods, Reader::no_column));
  TARN_TRY_ASSIGN(out.member_refs, reader.member_refs(code, method_owner));
  TARN_TRY_ASSIGN(out.instantiations, reader.instantiations(code, method_owner));
  // Moved last, since identity.name is still compared in the loop over the type references above.
  out.assembly = std::move(identity);
  return out;
}

}  // namespace

// Puts the types back into the shape, one for each '@' from left to right. Shape "void (@, int)"
// with type Ns.T of assembly A gives "void ([A]Ns.T, int)". An '@' left over once the types run
// out is copied as it is.
std::string Signature::to_string() const {
  std::string text;
  std::size_t next = 0;
  for (const char c : shape) {
    if (c == '@' && next < types.size()) {
      text += "[" + types[next].assembly + "]" + types[next].full_name;
      ++next;
    } else {
      text += c;
    }
  }
  return text;
}

std::variant<ModuleMetadata, ImageError> read_module_metadata(
    std::span<const std::byte> image) noexcept {
  // The function is noexcept, so running out of memory is turned into an ImageError here; an
  // exception of any other kind would end the process.
  try {
    // Validation comes first because read() relies on its checks, and it also supplies the
    // identity that tells this module's types from foreign ones.
    auto identity = validate_image(image);
    if (auto* error = std::get_if<ImageError>(&identity)) return std::move(*error);
    auto result = read(image, std::get<AssemblyIdentity>(std::move(identity)));
    if (!result) return std::move(result).error();
    return std::move(result).value();
  } catch (const std::bad_alloc&) {
    return ImageError{ImageError::Code::bad_tables, 0, "out of memory reading the metadata"};
  }
}

}  // namespace tarn::image
