/*
 * Holds the constant description of the metadata tables that the rest of the reader works from:
 * which columns a row has, in which order, and what each cell's value refers to. Small constexpr
 * helpers build the columns, schema() gathers them into one entry per table, and a second array
 * tells how the tag of a coded index selects its target table. Both arrays are built at compile
 * time and never change, so the two lookup functions at the end just index them and hand out
 * references that stay valid for the whole run. The position of an entry is its id, so the arrays
 * must keep the order of the enums in the header.
 */
#include "table_schema.h"

namespace tarn::image {

namespace {

using K = ColumnKind;
namespace t = table;
namespace c = coded;

// The plain number, string, GUID and blob helpers leave target at 0, which is also the id of the
// Module table, so target means something only after kind has been checked.
constexpr Column u8(const char* name) {
  return {name, K::u8};
}
constexpr Column u16(const char* name) {
  return {name, K::u16};
}
constexpr Column u32(const char* name) {
  return {name, K::u32};
}
constexpr Column str(const char* name) {
  return {name, K::string};
}
constexpr Column guid(const char* name) {
  return {name, K::guid};
}
constexpr Column blob(const char* name) {
  return {name, K::blob};
}
// target is a table id. nullable stays false, as it does for every helper but code_or_null.
constexpr Column index(const char* name, std::uint8_t target) {
  return {name, K::table, target};
}
// A cell gives only the start of its run; the next row's cell ends it, and the last row's run goes
// to the end of the target table. With FieldList 1, 4, 4 and six fields, the types own fields 1 to
// 3, none, and 4 to 6.
constexpr Column list(const char* name, std::uint8_t target) {
  return {name, K::list, target};
}
// Here target is a coded::Kind and not a table id. Both are plain bytes, so the compiler does not
// notice a t:: constant passed in place of a c:: one.
constexpr Column code(const char* name, std::uint8_t kind) {
  return {name, K::coded, kind};
}
// A coded index that II.22 allows to be null.
constexpr Column code_or_null(const char* name, std::uint8_t kind) {
  return {name, K::coded, kind, true};
}

template <class... Columns>
constexpr TableSchema schema(const char* name, Columns... columns) {
  // The count comes from the arguments, so TypeDef gets 6. Slots past it are zeroed columns with a
  // null name, so loops must stop at column_count. More than max_columns arguments do not compile;
  // Assembly and AssemblyRef use all nine.
  return TableSchema{name, static_cast<std::uint8_t>(sizeof...(columns)), {columns...}};
}

// Column order matters as much as table order: other code reads cells by position, such as 3 for
// TypeDef's Extends or 2 for Constant's Parent, which Padding keeps in its place. A missing last
// entry would still compile, as a zeroed schema.
constexpr std::array<TableSchema, t::count> schemas = {
    schema("Module", u16("Generation"), str("Name"), guid("Mvid"), guid("EncId"),
           guid("EncBaseId")),
    // Null: a type exported by another module of the assembly (II.22.38).
    schema("TypeRef", code_or_null("ResolutionScope", c::resolution_scope), str("TypeName"),
           str("TypeNamespace")),
    // Null Extends: interfaces, System.Object and <Module>.
    schema("TypeDef", u32("Flags"), str("TypeName"), str("TypeNamespace"),
           code_or_null("Extends", c::type_def_or_ref), list("FieldList", t::field),
           list("MethodList", t::method_def)),
    schema("FieldPtr", index("Field", t::field)),
    schema("Field", u16("Flags"), str("Name"), blob("Signature")),
    schema("MethodPtr", index("Method", t::method_def)),
    schema("MethodDef", u32("RVA"), u16("ImplFlags"), u16("Flags"), str("Name"), blob("Signature"),
           list("ParamList", t::param)),
    schema("ParamPtr", index("Param", t::param)),
    schema("Param", u16("Flags"), u16("Sequence"), str("Name")),
    schema("InterfaceImpl", index("Class", t::type_def), code("Interface", c::type_def_or_ref)),
    schema("MemberRef", code("Class", c::member_ref_parent), str("Name"), blob("Signature")),
    schema("Constant", u8("Type"), u8("Padding"), code("Parent", c::has_constant), blob("Value")),
    schema("CustomAttribute", code("Parent", c::has_custom_attribute),
           code("Type", c::custom_attribute_type), blob("Value")),
    schema("FieldMarshal", code("Parent", c::has_field_marshal), blob("NativeType")),
    schema("DeclSecurity", u16("Action"), code("Parent", c::has_decl_security),
           blob("PermissionSet")),
    schema("ClassLayout", u16("PackingSize"), u32("ClassSize"), index("Parent", t::type_def)),
    schema("FieldLayout", u32("Offset"), index("Field", t::field)),
    schema("StandAloneSig", blob("Signature")),
    schema("EventMap", index("Parent", t::type_def), list("EventList", t::event)),
    schema("EventPtr", index("Event", t::event)),
    // II.22.13: EventType can be null.
    schema("Event", u16("EventFlags"), str("Name"), code_or_null("EventType", c::type_def_or_ref)),
    schema("PropertyMap", index("Parent", t::type_def), list("PropertyList", t::property)),
    schema("PropertyPtr", index("Property", t::property)),
    schema("Property", u16("Flags"), str("Name"), blob("Type")),
    schema("MethodSemantics", u16("Semantics"), index("Method", t::method_def),
           code("Association", c::has_semantics)),
    schema("MethodImpl", index("Class", t::type_def), code("MethodBody", c::method_def_or_ref),
           code("MethodDeclaration", c::method_def_or_ref)),
    schema("ModuleRef", str("Name")),
    schema("TypeSpec", blob("Signature")),
    schema("ImplMap", u16("MappingFlags"), code("MemberForwarded", c::member_forwarded),
           str("ImportName"), index("ImportScope", t::module_ref)),
    schema("FieldRVA", u32("RVA"), index("Field", t::field)),
    schema("EncLog", u32("Token"), u32("FuncCode")),
    schema("EncMap", u32("Token")),
    schema("Assembly", u32("HashAlgId"), u16("MajorVersion"), u16("MinorVersion"),
           u16("BuildNumber"), u16("RevisionNumber"), u32("Flags"), blob("PublicKey"), str("Name"),
           str("Culture")),
    schema("AssemblyProcessor", u32("Processor")),
    schema("AssemblyOS", u32("OSPlatformID"), u32("OSMajorVersion"), u32("OSMinorVersion")),
    schema("AssemblyRef", u16("MajorVersion"), u16("MinorVersion"), u16("BuildNumber"),
           u16("RevisionNumber"), u32("Flags"), blob("PublicKeyOrToken"), str("Name"),
           str("Culture"), blob("HashValue")),
    schema("AssemblyRefProcessor", u32("Processor"), index("AssemblyRef", t::assembly_ref)),
    schema("AssemblyRefOS", u32("OSPlatformId"), u32("OSMajorVersion"), u32("OSMinorVersion"),
           index("AssemblyRef", t::assembly_ref)),
    schema("File", u32("Flags"), str("Name"), blob("HashValue")),
    schema("ExportedType", u32("Flags"), u32("TypeDefId"), str("TypeName"), str("TypeNamespace"),
           code("Implementation", c::implementation)),
    // Null Implementation: the resource is in this file.
    schema("ManifestResource", u32("Offset"), u32("Flags"), str("Name"),
           code_or_null("Implementation", c::implementation)),
    schema("NestedClass", index("NestedClass", t::type_def), index("EnclosingClass", t::type_def)),
    schema("GenericParam", u16("Number"), u16("Flags"), code("Owner", c::type_or_method_def),
           str("Name")),
    schema("MethodSpec", code("Method", c::method_def_or_ref), blob("Instantiation")),
    schema("GenericParamConstraint", index("Owner", t::generic_param),
           code("Constraint", c::type_def_or_ref)),
};

// Marks a tag that lies below tag_count and yet selects no table. It cannot be left out, since a
// zero there would mean Module.
constexpr std::uint8_t x = no_table;

// Each entry gives the name, the tag width in bits, the number of tags and the target of each tag
// in order. A TypeDefOrRef value of 0x0E has tag 2 in its low two bits, so it names TypeSpec row
// 3. Tag 3 fits in the bits but is not below the count of 3; its unused slot holds 0, so the count
// must be tested before target is read.
constexpr std::array<CodedIndexKind, c::count> coded_kinds = {{
    {"TypeDefOrRef", 2, 3, {t::type_def, t::type_ref, t::type_spec}},
    {"HasConstant", 2, 3, {t::field, t::param, t::property}},
    {"HasCustomAttribute",
     5,
     22,
     {t::method_def,        t::field,         t::type_ref,
      t::type_def,          t::param,         t::interface_impl,
      t::member_ref,        t::module,        t::decl_security,
      t::property,          t::event,         t::stand_alone_sig,
      t::module_ref,        t::type_spec,     t::assembly,
      t::assembly_ref,      t::file,          t::exported_type,
      t::manifest_resource, t::generic_param, t::generic_param_constraint,
      t::method_spec}},
    {"HasFieldMarshal", 1, 2, {t::field, t::param}},
    {"HasDeclSecurity", 2, 3, {t::type_def, t::method_def, t::assembly}},
    {"MemberRefParent",
     3,
     5,
     {t::type_def, t::type_ref, t::module_ref, t::method_def, t::type_spec}},
    {"HasSemantics", 1, 2, {t::event, t::property}},
    {"MethodDefOrRef", 1, 2, {t::method_def, t::member_ref}},
    {"MemberForwarded", 1, 2, {t::field, t::method_def}},
    {"Implementation", 2, 3, {t::file, t::assembly_ref, t::exported_type}},
    // Tags 0, 1 and 4 are reserved.
    {"CustomAttributeType", 3, 5, {x, x, t::method_def, t::member_ref, x}},
    {"ResolutionScope", 2, 4, {t::module, t::module_ref, t::assembly_ref, t::type_ref}},
    {"TypeOrMethodDef", 1, 2, {t::type_def, t::method_def}},
}};

}  // namespace

// id must be below table::count, as the index is not checked.
const TableSchema& table_schema(std::uint8_t id) {
  return schemas[id];
}
// kind must be below coded::count; for a coded column it is the column's target.
const CodedIndexKind& coded_kind(std::uint8_t kind) {
  return coded_kinds[kind];
}

}  // namespace tarn::image
