// Hand-made images that pass the structural walk but end the run time's process, each built
// at build time (fixtures/refused/*.il) and, where ilasm cannot write the fault, damaged here:
// the check refuses every one, naming the table and row, at an offset inside the image.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "table_schema.h"
#include "tarn/image/validate_threads.h"

namespace tarn::image::testing {
namespace {

using Patch = std::function<void(std::vector<std::byte>&)>;

struct Refused {
  const char* name;
  const char* fixture;  // in fixtures/refused/
  Patch patch;          // null: the fixture as built
  const char* message_part;
};

void PrintTo(const Refused& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::byte> refused_fixture(const std::string& file) {
  return read_file(fixture("refused/" + file));
}

// Rows of Chain.dll. TypeDef: 1 <Module>, 2 Fx.Base, 3 Fx.Derived, 4 Fx.Café, 5 Fx.IShape,
// 6 Fx.Box`1, 7 Fx.Tools, 8 Fx.MarkAttribute. MethodDef: 1 Make<T>, 2 Plain, 3 Takes(int32[]),
// 4 the attribute's constructor, 5 Helper. Field 1 is Fx.Tools.Items (int32[]). GenericParam 1
// is Make's T. CustomAttribute 1 marks Fx.Base (a
// MethodDef constructor), 2 marks Fx.Derived (a MemberRef constructor).
constexpr std::uint8_t type_def_name = 1, type_def_extends = 3;
constexpr std::uint8_t generic_param_owner = 2;
constexpr std::uint8_t attribute_type = 1;
constexpr std::uint8_t member_ref_class = 0;
constexpr std::uint8_t field_signature = 2;
constexpr std::uint8_t method_signature = 4;

// Changes the byte at `at` of the signature blob in a cell.
void set_signature_byte(std::vector<std::byte>& image, std::uint8_t table, std::uint32_t row,
                        std::uint8_t column, std::size_t at, std::byte value) {
  const auto index = get_u32(image, cell(image, table, row, column)) & 0xFFFF;
  image[landmarks(image).blob_heap + index + 1 + at] = value;
}

// The parent (MemberRefParent) of the MemberRef that CustomAttribute row 2 names.
void set_attribute_parent(std::vector<std::byte>& image, std::uint32_t parent) {
  const auto type = get_u32(image, cell(image, table::custom_attribute, 2, attribute_type));
  put_u16(image, cell(image, table::member_ref, (type & 0xFFFF) >> 3, member_ref_class), parent);
}

void set_extends_of_derived(std::vector<std::byte>& image, std::uint32_t type_def) {
  put_u16(image, cell(image, table::type_def, 3, type_def_extends), type_def << 2);
}

void set_name_byte(std::vector<std::byte>& image, std::uint32_t row, std::size_t at,
                   std::byte value) {
  const auto index = get_u32(image, cell(image, table::type_def, row, type_def_name)) & 0xFFFF;
  image[landmarks(image).strings_heap + index + at] = value;
}

const Refused cases[] = {
    {"GenericModuleInitializer", "GenericModuleInit.dll", nullptr,
     "GenericParam row 1 column Owner: MethodDef row 1, a constructor or type initializer, has "
     "generic parameters"},
    {"FriendNameLongerThanItsBlob", "LyingFriend.dll", nullptr,
     "CustomAttribute row 1 column Value: the blob at offset"},
    {"AttributeArgumentIsAStruct", "AttributeGuid.dll", nullptr,
     "no size an enum may have (1, 2, 4 or 8 bytes) lets the rest of the blob fit"},
    {"AttributeArgumentIsAPointer", "AttributePointer.dll", nullptr,
     "parameter 1 of its constructor has a type no custom attribute can hold"},
    {"AttributeObjectWithUnknownTag", "AttributeBadTag.dll", nullptr, "unknown type tag 0x99"},
    {"LpstructPassedByReference", "LpstructByRef.dll", nullptr,
     "FieldMarshal row 1 column NativeType"},
    {"StringFieldAsInt", "StringFieldAsInt.dll", nullptr,
     "FieldMarshal row 1 column NativeType: the descriptor at offset 0x3CA marshals Field row 1, "
     "of type string, as native type 0x7 (i4), which the run time cannot marshal it as"},
    {"BoolFieldAsString", "BoolFieldAsString.dll", nullptr,
     "marshals Field row 1, of type bool, as native type 0x14 (lpstr)"},
    {"StringBuilderAsInt", "StringBuilderAsInt.dll", nullptr,
     "marshals Param row 1, of type StringBuilder, of a platform call as native type 0x7 (i4)"},
    {"AsAnyForAnInt", "AsAnyInt.dll", nullptr,
     "marshals Param row 1, of type a type other than object, of a platform call as native "
     "type 0x28 (as any)"},
    {"ClassExtendsArray", "ArrayBase.dll", nullptr,
     "TypeDef row 2 column Extends: the type extends System.Array, which only the run time's "
     "own array types may"},
    {"ReferenceOverAnInt", "ReferenceOverInt.dll", nullptr,
     "Field row 2 of TypeDef row 2 (explicit layout): an object reference placed over the bytes "
     "of Field row 1, which is not one"},
    {"ReferenceAtAnOddOffset", "ReferenceOverInt.dll",
     [](std::vector<std::byte>& image) {
       // FieldLayout row 2 (the reference): offset 0 becomes 4.
       put_u32(image, cell(image, table::field_layout, 2, 0), 4);
     },
     "an object reference placed at offset 4, not a multiple of 8"},
    {"MethodImplOfAnotherSignature", "MethodImplOtherSignature.dll", nullptr,
     "MethodImpl row 1 column MethodBody: the body takes 2 parameters and 0 type parameters, "
     "the method it implements 1 and 0"},
    {"TypeRefNestedInItself", "NestedTypeRefs.dll",
     [](std::vector<std::byte>& image) {
       // The nested type's TypeRef names its enclosing one as its scope (tag 3); that one now
       // names the nested one back.
       for (std::uint32_t row = 1; row <= rows(image, table::type_ref); ++row) {
         const std::uint32_t scope = get_u32(image, cell(image, table::type_ref, row, 0)) & 0xFFFF;
         if ((scope & 3) == 3) {
           put_u16(image, cell(image, table::type_ref, scope >> 2, 0), row << 2 | 3);
           return;
         }
       }
     },
     "column ResolutionScope: the type is nested in itself"},
    {"CustomMarshalerWithoutAType", "NamelessMarshaler.dll", nullptr,
     "marshals Param row 1, of type object, of a platform call as native type 0x2C (custom) "
     "without a marshaler type"},
    {"StructHoldsItself", "ValueTypeHoldsItself.dll", nullptr,
     "Field row 1 column Signature: the value type of TypeDef row 2 holds itself by value"},
    {"StructHoldsALargerSelf", "ExpandingStruct.dll", nullptr,
     "the value type of TypeDef row 2 holds itself by value"},
    {"ConstraintLoop", "ConstraintLoop.dll", nullptr,
     "the generic parameter's constraints lead back to it"},
    {"NestingLoop", "NestingLoop.dll",
     [](std::vector<std::byte>& image) {
       // Row 2 nests the innermost type in the inner one; row 1 now nests the inner one in
       // the innermost.
       const auto innermost = get_u32(image, cell(image, table::nested_class, 2, 0)) & 0xFFFF;
       put_u16(image, cell(image, table::nested_class, 1, 1), innermost);
     },
     "encloses itself"},
    {"NestedInTwoTypes", "NestingLoop.dll",
     [](std::vector<std::byte>& image) {
       const auto inner = get_u32(image, cell(image, table::nested_class, 1, 0)) & 0xFFFF;
       put_u16(image, cell(image, table::nested_class, 2, 0), inner);
     },
     "is nested in two types"},
    {"BaseLoop", "Chain.dll",
     [](std::vector<std::byte>& image) {
       // Fx.Base extends Fx.Derived, which extends Fx.Base.
       put_u16(image, cell(image, table::type_def, 2, type_def_extends), 3u << 2);
     },
     "TypeDef row 2 column Extends: the type extends itself"},
    {"BaseIsAnInterface", "Chain.dll",
     [](std::vector<std::byte>& image) { set_extends_of_derived(image, 5); },
     "TypeDef row 3 column Extends: the type extends an interface (TypeDef row 5)"},
    {"BaseIsTheModuleType", "Chain.dll",
     [](std::vector<std::byte>& image) { set_extends_of_derived(image, 1); },
     "TypeDef row 3 column Extends: the type extends the module's own type <Module>"},
    {"BaseIsAGenericTypeWithoutArguments", "Chain.dll",
     [](std::vector<std::byte>& image) { set_extends_of_derived(image, 6); },
     "TypeDef row 3 column Extends: the type extends the generic TypeDef row 6 without its "
     "arguments"},
    {"TypeParameterMovedToAnotherMethod", "Chain.dll",
     [](std::vector<std::byte>& image) {
       put_u16(image, cell(image, table::generic_param, 1, generic_param_owner), 2u << 1 | 1);
     },
     "MethodDef row 1 column Signature: the signature declares 1 generic parameters but 0 "
     "GenericParam rows belong to the method"},
    {"AttributeConstructorIsNoConstructor", "Chain.dll",
     [](std::vector<std::byte>& image) {
       put_u16(image, cell(image, table::custom_attribute, 1, attribute_type), 5u << 3 | 2);
     },
     "CustomAttribute row 1 column Type: the method is not a constructor"},
    {"AttributeConstructorOfAMethod", "Chain.dll",
     [](std::vector<std::byte>& image) { set_attribute_parent(image, 1u << 3 | 3); },
     "CustomAttribute row 2 column Type: the constructor is referenced with a parent that is "
     "not a TypeRef"},
    {"AttributeConstructorReferencedInThisModule", "Chain.dll",
     [](std::vector<std::byte>& image) { set_attribute_parent(image, 8u << 3 | 0); },
     "CustomAttribute row 2 column Type: the constructor is referenced with a parent that is "
     "not a TypeRef"},
    {"MethodTypeParameterOfAPlainMethod", "Chain.dll",
     [](std::vector<std::byte>& image) {
       // void Takes(int32[]): 00 01 01 1D 08; the array becomes MVAR 8.
       set_signature_byte(image, table::method_def, 3, method_signature, 3, std::byte{0x1E});
     },
     "MethodDef row 3 column Signature: the signature names a type parameter its method does "
     "not have"},
    {"TypeParameterOfAPlainType", "Chain.dll",
     [](std::vector<std::byte>& image) {
       // int32[] Items: 06 1D 08; the array becomes VAR 8.
       set_signature_byte(image, table::field, 1, field_signature, 1, std::byte{0x13});
     },
     "Field row 1 column Signature: the signature names a type parameter its type does not "
     "have"},
    {"GenericTypeWithoutArguments", "Chain.dll",
     [](std::vector<std::byte>& image) {
       // int32[] Items becomes class Fx.Box`1, with no arguments: 06 12 18.
       set_signature_byte(image, table::field, 1, field_signature, 1, std::byte{0x12});
       set_signature_byte(image, table::field, 1, field_signature, 2, std::byte{6 << 2});
     },
     "Field row 1 column Signature: the signature names a generic type of this image without "
     "its arguments"},
    {"ClassNamedAsValueType", "ClassAsValueType.dll",
     [](std::vector<std::byte>& image) {
       // ilasm writes `valuetype Fx.Plain` as the class it is: CLASS (0x12) becomes VALUETYPE.
       const auto index = get_u32(image, cell(image, table::field, 1, field_signature)) & 0xFFFF;
       image[landmarks(image).blob_heap + index + 2] = std::byte{0x11};
     },
     "Field row 1 column Signature: the signature names a type of this image as a value type "
     "that is a class"},
    {"ControlCharacterInName", "Chain.dll",
     [](std::vector<std::byte>& image) { set_name_byte(image, 3, 3, std::byte{0x0A}); },
     "TypeDef row 3 column TypeName holds a control character"},
    {"InvalidUtf8InName", "Chain.dll",
     [](std::vector<std::byte>& image) { set_name_byte(image, 3, 3, std::byte{0xFF}); },
     "TypeDef row 3 column TypeName is not valid UTF-8"},
    {"NameStartsInsideACharacter", "Chain.dll",
     [](std::vector<std::byte>& image) {
       // "Café": the index moves to the second byte of the "é".
       const auto at = cell(image, table::type_def, 4, type_def_name);
       put_u16(image, at, (get_u32(image, at) & 0xFFFF) + 4);
     },
     "TypeDef row 4 column TypeName starts inside a UTF-8 character"},
};

class RefusedImage : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedImage, IsRefusedNamingTableAndRow) {
  const Refused& c = GetParam();
  auto image = refused_fixture(c.fixture);
  ASSERT_FALSE(image.empty());
  if (c.patch) c.patch(image);
  expect_outcome(c.name, validate_image(image, LoadRules{.platform_calls_marshal = true}),
                 ImageError::Code::bad_reference, c.message_part);
  const auto result = validate_image(image, LoadRules{.platform_calls_marshal = true});
  if (const auto* error = std::get_if<ImageError>(&result)) {
    EXPECT_LT(error->offset, image.size());
  }
}

INSTANTIATE_TEST_SUITE_P(HandMade, RefusedImage, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Refused>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The fixtures the cases above damage are sound as built.
TEST(RefusedImageRules, UndamagedFixturesPass) {
  for (const char* file :
       {"Chain.dll", "NestingLoop.dll", "ClassAsValueType.dll", "NestedTypeRefs.dll"}) {
    expect_outcome(file, validate_image(refused_fixture(file)), std::nullopt, "");
  }
}

// How a platform call's parameters are marshalled is a rule of the load, as lpstruct is below;
// a struct field's marshalling is refused by the plain check too.
TEST(RefusedImageRules, PlatformCallParametersAreALoadRule) {
  for (const char* file : {"StringBuilderAsInt.dll", "AsAnyInt.dll", "NamelessMarshaler.dll"}) {
    expect_outcome(file, validate_image(refused_fixture(file)), std::nullopt, "");
  }
  expect_outcome("StringFieldAsInt.dll", validate_image(refused_fixture("StringFieldAsInt.dll")),
                 ImageError::Code::bad_reference, "of type string, as native type 0x7 (i4)");
}

// lpstruct on a by-reference platform-call parameter is refused only for an image to load:
// Mono's class library holds one, in an image the plain check must pass.
TEST(RefusedImageRules, LpstructByReferenceIsALoadRule) {
  expect_outcome("plain check", validate_image(refused_fixture("LpstructByRef.dll")), std::nullopt,
                 "");
}

// Hand-written IL that decodes but does not fit the stack rules of its instructions, or puts an
// instruction where it may not be: the stack walk refuses each, naming the method, the IL
// offset and the rule, at the offset of the instruction in the image.
struct RefusedIl {
  const char* fixture;  // in fixtures/refused/, without .dll
  const char* message_part;
};

void PrintTo(const RefusedIl& c, std::ostream* out) {
  *out << c.fixture;
}

const RefusedIl il_cases[] = {
    {"FieldOfAnotherClass",
     "MethodDef row 3 (Fx.Other::Read): the instruction at IL offset 0x5 takes a field from an "
     "object of a class that does not have it"},
    {"IntMeetsObject",
     "(Fx.Join::Pick): the instruction at IL offset 0xB reaches an instruction with a stack of "
     "other kinds than its other way in"},
    {"TailCallLocalPointer",
     "(Fx.Tail::Call): the instruction at IL offset 0x4 is a tail call that passes a pointer to "
     "a local or an argument"},
    {"ArglistOutsideVararg",
     "(Fx.Args::Plain): the instruction at IL offset 0x0 is arglist in a method that takes no "
     "variable arguments"},
    {"EndfilterOutsideFilter",
     "(Fx.Filter::Plain): the instruction at IL offset 0x1 is endfilter outside a filter"},
    {"JmpOtherSignature",
     "(Fx.Jump::From): the instruction at IL offset 0x0 is jmp to a method whose signature is "
     "not this method's"},
    {"NewarrOpenGeneric",
     "(Fx.Arrays::Make): the instruction at IL offset 0x1 is newarr of a generic type without "
     "its arguments"},
    {"AddWithOneValue",
     "(Fx.Sum::One): the instruction at IL offset 0x1 takes more values than the stack holds"},
    {"BranchOutOfTry",
     "(Fx.Escape::Run): the instruction at IL offset 0x0 branches into or out of a protected "
     "block"},
    {"EndfinallyOutsideFinally",
     "(Fx.Finally::Plain): the instruction at IL offset 0x0 is endfinally outside a finally or "
     "fault handler"},
    {"LocalOutOfRange",
     "(Fx.Locals::Read): the instruction at IL offset 0x0 names a local the body does not have"},
    {"IntAsObjectArgument",
     "(Fx.Pass::Call): the instruction at IL offset 0x5 passes an int32 as parameter 1, which "
     "takes an object reference"},
    {"DelegateOtherSignature",
     "(Fx.Maker::Call): the instruction at IL offset 0x7 makes a delegate over a method whose "
     "parameters do not fit its Invoke"},
    {"StructIntoInt",
     "(Fx.Store::Run): the instruction at IL offset 0x1 stores a value type where an int32 is "
     "declared"},
    {"RunsOffTheEnd",
     "(Fx.End::Run): the end of the code (IL offset 0x1) is reached: the last instruction runs "
     "on past the code"},
};

class RefusedIlImage : public ::testing::TestWithParam<RefusedIl> {};

TEST_P(RefusedIlImage, IsRefusedNamingMethodOffsetAndRule) {
  const RefusedIl& c = GetParam();
  const auto image = refused_fixture(std::string(c.fixture) + ".dll");
  ASSERT_FALSE(image.empty());
  for (const unsigned threads : {1u, 4u}) {
    const auto result = validate_image_on_threads(image, threads, LoadRules{});
    expect_outcome(c.fixture, result, ImageError::Code::bad_section, c.message_part);
    if (const auto* error = std::get_if<ImageError>(&result)) {
      EXPECT_LT(error->offset, image.size());
    }
  }
}

// Two methods may share one body; the stack walk depends on each method's signature, so each
// is walked, not only the first: Second, which takes no arguments, is refused for First's
// ldarg.1.
TEST(RefusedIlRules, ABodySharedByMethodsOfOtherSignaturesIsWalkedForEach) {
  auto image = refused_fixture("SharedBody.dll");
  put_u32(image, cell(image, table::method_def, 2, 0),
          get_u32(image, cell(image, table::method_def, 1, 0)));
  expect_outcome("SharedBody.dll", validate_image(image), ImageError::Code::bad_section,
                 "the body of MethodDef row 2 (Fx.Share::Second): the instruction at IL offset 0x0 "
                 "names an argument the method does not have");
}

INSTANTIATE_TEST_SUITE_P(HandMade, RefusedIlImage, ::testing::ValuesIn(il_cases),
                         [](const ::testing::TestParamInfo<RefusedIl>& param_info) {
                           return std::string(param_info.param.fixture);
                         });

}  // namespace
}  // namespace tarn::image::testing
