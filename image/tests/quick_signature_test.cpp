// The quick signature parse against SignatureParser: the signature check trusts a pass of the
// quick parse and runs the full parser only where it does not pass, so a blob the quick parse
// passes and the full parser refuses would be a check dropped; the converse would only cost
// time, but the two are meant to agree on every blob.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fast_paths.h"

namespace tarn::image::testing {
namespace {

using Bytes = std::vector<std::byte>;

// TypeDef rows 1-50, TypeRef rows 1-70.
TableLayout layout_of_two_tables() {
  // The braces zero every table not set below, so a TypeSpec reference (tag 2) finds no row. The
  // tests that use this layout lean on that: 06 12 06, TypeSpec row 1, must be refused.
  TableLayout layout{};
  layout.tables[table::type_def].rows = 50;
  layout.tables[table::type_ref].rows = 70;
  return layout;
}

// The bound comes from signature_kind_count, not from the list. If the count grows and no kind is
// added here, the last elements silently become the kind with value 0 and the new kind goes
// untested.
constexpr SignatureKind every_kind[signature_kind_count] = {
    SignatureKind::field,       SignatureKind::method_def, SignatureKind::member_ref,
    SignatureKind::stand_alone, SignatureKind::property,   SignatureKind::type_spec,
    SignatureKind::method_spec};

// Both parses of `blob` as every kind; the first disagreement fails the test.
bool agree_as_every_kind(const Bytes& blob, const TableLayout& layout) {
  // A blob is tried as all the kinds, not just the one it was made for, since bytes that are sound
  // for one kind are good damaged input for another.
  for (const auto kind : every_kind) {
    const auto disagreement = signature_disagreement(blob, layout, kind);
    if (!disagreement.empty()) {
      ADD_FAILURE() << disagreement;
      // Callers return on false, so one fault gives one message instead of thousands.
      return false;
    }
  }
  return true;
}

Bytes bytes_of(std::initializer_list<unsigned> values) {
  Bytes out;
  for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// Signatures that mostly follow the grammar: types of every element type, with references
// in and out of range, custom modifiers, byrefs, arrays, instantiations and function
// pointers, and now and then a byte that does not belong.
class SignatureMaker {
 public:
  // The seed fixes the whole run: the standard defines the output of mt19937_64, and below() uses
  // a plain remainder instead of a library distribution, so a failing blob comes up again on the
  // next run.
  explicit SignatureMaker(std::uint64_t seed) : rng_(seed) {}

  // Builds one blob in out_ and returns a copy. The generator's state carries over from call to
  // call, so repeated calls for one kind give different blobs.
  Bytes make(SignatureKind kind) {
    out_.clear();
    switch (kind) {
      case SignatureKind::field:
        put(0x06);
        mods();
        type(0);
        break;
      case SignatureKind::method_def:
      case SignatureKind::member_ref:
      case SignatureKind::stand_alone:
        // A member reference may name a field and a stand-alone signature may be a list of locals,
        // so a quarter and a half of them take those shapes. The rest, and every method
        // definition, go to method().
        if (kind == SignatureKind::member_ref && one_in(4)) {
          put(0x06);
          type(0);
        } else if (kind == SignatureKind::stand_alone && one_in(2)) {
          locals();
        } else {
          method(0);
        }
        break;
      case SignatureKind::property:
        put(one_in(2) ? 0x28 : 0x08);
        params(0);
        break;
      case SignatureKind::type_spec:
        type(0);
        break;
      case SignatureKind::method_spec:
        put(one_in(12) ? pick() : 0x0A);
        // A count of 0 is made on purpose one time in ten: an instantiation of no arguments (0A
        // 00) must be refused.
        count(one_in(10) ? 0 : static_cast<std::uint32_t>(1 + below(3)));
        for (unsigned i = 0, n = last_count_; i < n; ++i) type(1);
        break;
    }
    return out_;
  }

  // n must not be 0, as the remainder would then be undefined. Callers with a size to pass check
  // for an empty blob first.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool one_in(std::uint64_t n) { return below(n) == 0; }
  // A byte that matters to signatures, or any byte.
  std::uint8_t pick() {
    static constexpr std::uint8_t interesting[] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0E, 0x0F,
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x18, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
        0x20, 0x25, 0x26, 0x30, 0x40, 0x41, 0x45, 0x60, 0x80, 0xC0, 0xE0, 0xFF};
    // The sizeof works as a count because each element is one byte. A third of the picks ignore
    // the list, so bytes outside it turn up too.
    return one_in(3) ? static_cast<std::uint8_t>(rng_()) : interesting[below(sizeof(interesting))];
  }

 private:
  void put(unsigned v) { out_.push_back(static_cast<std::byte>(v)); }
  // A compressed integer in its 1-, 2- or 4-byte form (or, rarely, the invalid 111xxxxx one).
  void compressed(std::uint32_t v) {
    // The draw of 0 to 15 picks the form, and a value too large for the drawn form falls through
    // to a longer one. Small values also get longer forms than they need: 5 may come out as 05, as
    // 80 05 or as C0 00 00 05, so the parsers are compared on those encodings as well.
    const auto form = below(16);
    if (form == 0) {
      put(0xE0 | (v & 0x1F));
    } else if (v < 0x80 && form < 12) {
      put(v);
    } else if (v < 0x4000 && form < 14) {
      put(0x80 | v >> 8);
      put(v & 0xFF);
    } else {
      // The 4-byte form holds 29 bits, so higher bits are dropped here. That lets callers pass a
      // raw random number.
      put(0xC0 | ((v >> 24) & 0x1F));
      put((v >> 16) & 0xFF);
      put((v >> 8) & 0xFF);
      put(v & 0xFF);
    }
  }
  void count(std::uint32_t n) {
    // Keeps the number that was asked for, even when compressed() then writes the invalid form.
    // Callers read it back to know how many items to write.
    last_count_ = n;
    compressed(n);
  }
  // A TypeDefOrRefOrSpec value: TypeDef 1-50 and TypeRef 1-70 exist.
  void reference() {
    // One reference in eight gets tag 2 or 3, for which the test layout has no rows.
    const std::uint32_t tag =
        one_in(8) ? static_cast<std::uint32_t>(2 + below(2)) : static_cast<std::uint32_t>(below(2));
    std::uint32_t row = static_cast<std::uint32_t>(1 + below(tag == 0 ? 50 : 70));
    // Adding 70 puts the row past the end of either table: the smallest result is 71, while
    // TypeDef ends at 50 and TypeRef at 70. Row 0 is the other edge, as rows count from 1.
    if (one_in(10)) row = one_in(2) ? 0 : row + 70;
    // The mask keeps 27 bits, so that with the two tag bits the value still fits the 29 bits of
    // the longest form.
    if (one_in(50)) row = static_cast<std::uint32_t>(rng_() & 0x7FFFFFF);
    // The row sits above a two-bit tag: TypeRef row 70 is 70 * 4 + 1 = 0x119, written 81 19 in the
    // 2-byte form.
    compressed(row << 2 | tag);
  }
  // Writes zero or more modifiers, each a required (0x1F) or optional (0x20) marker followed by
  // the type it names.
  void mods() {
    while (one_in(6)) {
      put(one_in(2) ? 0x1F : 0x20);
      reference();
    }
  }
  // Writes one type and calls itself for the types inside it. Past depth 6 the choice is limited
  // to the first three cases, which hold no inner type, so the recursion ends.
  void type(unsigned depth) {
    // Now and then a lone byte stands in for the type, without the operands it may call for, so
    // what follows is read out of step.
    if (one_in(40)) {
      put(pick());
      return;
    }
    const unsigned choice = static_cast<unsigned>(depth > 6 ? below(3) : below(12));
    switch (choice) {
      case 0:
        put(static_cast<unsigned>(0x02 + below(13)));  // boolean .. r8
        break;
      case 1: {
        // Some of these are accepted in one place and refused in another: 0x01 (void) fails as a
        // field's type but passes behind a pointer.
        static constexpr unsigned simple[] = {0x0E, 0x18, 0x19, 0x1C, 0x16, 0x01, 0x17, 0x1A};
        put(simple[below(sizeof(simple) / sizeof(simple[0]))]);
        break;
      }
      case 2:
        put(one_in(2) ? 0x13 : 0x1E);
        // Indexes run to 299, so some do not fit in one byte and need a longer form.
        compressed(static_cast<std::uint32_t>(below(300)));
        break;
      case 3:
        put(one_in(2) ? 0x11 : 0x12);
        reference();
        break;
      case 4:
        put(0x0F);
        mods();
        // Void is a legal target for a pointer, so a third of the pointers get it directly instead
        // of waiting for the rare draw inside type().
        if (one_in(3)) {
          put(0x01);
        } else {
          type(depth + 1);
        }
        break;
      case 5:
        put(0x1D);
        mods();
        type(depth + 1);
        break;
      case 6: {
        put(0x14);
        type(depth + 1);
        // Most ranks are 1 to 4. One in ten comes from 0 to 39, which reaches both refused ends:
        // 0, and anything above 32.
        const auto rank = static_cast<std::uint32_t>(one_in(10) ? below(40) : 1 + below(4));
        compressed(rank);
        // The first pass writes the sizes and the second the lower bounds, each a count and then
        // that many integers. The count goes up to rank + 1, one more than the array has
        // dimensions: for rank 2 it is 0 to 3.
        for (int bounds = 0; bounds < 2; ++bounds) {
          const auto n = static_cast<std::uint32_t>(below(rank + 2));
          compressed(n);
          for (std::uint32_t i = 0; i < n; ++i) compressed(static_cast<std::uint32_t>(rng_()));
        }
        break;
      }
      // Two of the twelve draws land here, so instantiations come up twice as often as most other
      // shapes.
      case 7:
      case 8:
        put(0x15);
        put(one_in(10) ? pick() : (one_in(2) ? 0x12 : 0x11));
        reference();
        count(one_in(12) ? 0 : static_cast<std::uint32_t>(1 + below(3)));
        // n must be a copy taken before the loop, because an argument may itself call count() and
        // overwrite last_count_. With 3 arguments, the first being an instantiation of one, a loop
        // that read the field would stop after the first.
        for (unsigned i = 0, n = last_count_; i < n; ++i) type(depth + 1);
        break;
      case 9:
        put(0x1B);
        method(depth + 1);
        break;
      // Takes draws 10 and 11. Since this also happens inside arrays, pointers and fields, it is a
      // steady source of blobs to refuse.
      default:
        put(0x10);  // byref, allowed only where a parameter may stand
        type(depth + 1);
        break;
    }
  }
  void params(unsigned depth) {
    const auto n = static_cast<std::uint32_t>(below(4));
    count(n);
    // Writes n + 1 types for a count of n, because the return or property type comes first and is
    // not counted.
    for (std::uint32_t i = 0; i <= n; ++i) {  // the return or property type, then each one
      mods();
      // 0x10 needs the type that follows, but 0x16 is a whole type by itself. After 0x16 the next
      // type is therefore read as the following parameter, or is left over at the end.
      if (one_in(5)) put(one_in(2) ? 0x10 : 0x16);
      // The return type never gets a sentinel. Each parameter draws its own, so a signature may
      // hold two, which is refused even in a vararg call.
      if (i > 0 && one_in(15)) put(0x41);  // a sentinel
      type(depth);
    }
  }
  void method(unsigned depth) {
    // The same convention can be right for one kind and wrong for another: 0x02 passes in a
    // stand-alone signature, while 0x01 is refused in a method definition.
    static constexpr unsigned conventions[] = {0x00, 0x05, 0x20, 0x60, 0x30, 0x10, 0x01,
                                               0x02, 0x03, 0x04, 0x25, 0x40, 0x80, 0x06};
    const unsigned convention = conventions[below(sizeof(conventions) / sizeof(conventions[0]))];
    put(convention);
    // The 0x10 bit marks a generic method, whose type parameter count stands before the parameter
    // count. A drawn 0 gives a signature that must be refused.
    if ((convention & 0x10) != 0) compressed(static_cast<std::uint32_t>(below(4)));
    params(depth);
  }
  void locals() {
    put(0x07);
    const auto n = static_cast<std::uint32_t>(below(4));
    count(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Pinned markers and required modifiers may repeat and mix in any order before the local's
      // type.
      while (one_in(5)) {
        if (one_in(2)) {
          put(0x45);
        } else {
          put(0x1F);
          reference();
        }
      }
      if (one_in(5)) put(one_in(2) ? 0x10 : 0x16);
      type(0);
    }
  }

  // All choices draw from this one sequence, so an added or removed draw anywhere changes every
  // blob after it, along with the passed and refused totals the first test checks.
  std::mt19937_64 rng_;
  Bytes out_;
  std::uint32_t last_count_ = 0;
};

// Signatures that follow the grammar and then lose their tail (every cut, so every
// compressed integer is also cut short), have a byte changed, or gain one.
TEST(QuickSignature, AgreesWithTheFullParserOnGrammaticalAndDamagedBlobs) {
  const auto layout = layout_of_two_tables();
  SignatureMaker maker(0x5167'0001);
  // These count verdicts for the kind a blob was made as, although agreement is checked for every
  // kind.
  long passed = 0, refused = 0;
  for (int i = 0; i < 600; ++i) {
    for (const auto kind : every_kind) {
      const Bytes blob = maker.make(kind);
      std::vector<Bytes> variants;
      variants.push_back(blob);
      // Starts at 0, so the empty blob is among the cuts. A blob of 5 bytes gives 8 variants:
      // itself, 5 cuts, one changed and one longer.
      for (std::size_t cut = 0; cut < blob.size(); ++cut) {
        variants.emplace_back(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(cut));
      }
      if (!blob.empty()) {
        Bytes changed = blob;
        changed[maker.below(changed.size())] = static_cast<std::byte>(maker.pick());
        variants.push_back(changed);
      }
      Bytes longer = blob;
      longer.push_back(static_cast<std::byte>(maker.pick()));
      variants.push_back(longer);
      for (const auto& v : variants) {
        if (!agree_as_every_kind(v, layout)) return;
        (quick_signature_passes(v, layout, kind) ? passed : refused) += 1;
      }
    }
  }
  // Both sides of the verdict are well represented, or the comparison proves little.
  EXPECT_GT(passed, 2000);
  EXPECT_GT(refused, 2000);
}

// Short blobs of bytes that matter to signatures, as the first differential runs made them.
TEST(QuickSignature, AgreesWithTheFullParserOnShortBlobsOfAnyBytes) {
  const auto layout = layout_of_two_tables();
  SignatureMaker maker(0x5167'0002);
  for (int i = 0; i < 60000; ++i) {
    // Lengths run from 0 to 23. The parentheses create that many zero bytes, which the loop then
    // overwrites.
    Bytes blob(maker.below(24));
    for (auto& b : blob) b = static_cast<std::byte>(maker.pick());
    if (!agree_as_every_kind(blob, layout)) return;
  }
}

// Every blob of up to two bytes, and every element type in each place a type stands.
TEST(QuickSignature, AgreesWithTheFullParserOnEveryShortBlobAndElementType) {
  const auto layout = layout_of_two_tables();
  if (!agree_as_every_kind({}, layout)) return;
  // With the empty blob this makes 1 + 256 + 65536 = 65793 blobs, each parsed as every kind.
  for (unsigned a = 0; a < 256; ++a) {
    if (!agree_as_every_kind(bytes_of({a}), layout)) return;
    for (unsigned b = 0; b < 256; ++b) {
      if (!agree_as_every_kind(bytes_of({a, b}), layout)) return;
    }
  }
  // In a field, a pointer, an array, a method's return and parameter, a local, an
  // instantiation's argument, followed by bytes that complete most element types.
  const std::vector<Bytes> around = {
      bytes_of({0x06}),       bytes_of({0x06, 0x0F}),       bytes_of({0x06, 0x1D}),
      bytes_of({0x00, 0x00}), bytes_of({0x00, 0x01, 0x01}), bytes_of({0x07, 0x01}),
      bytes_of({0x0A, 0x01}), bytes_of({0x06, 0x14}),       bytes_of({0x06, 0x10})};
  for (const auto& before : around) {
    for (unsigned e = 0; e < 256; ++e) {
      for (const auto& after : {bytes_of({}), bytes_of({0x05}), bytes_of({0x05, 0x01, 0x00, 0x00}),
                                bytes_of({0x12, 0x05, 0x01, 0x08}), bytes_of({0x08, 0x01, 0x00})}) {
        Bytes blob = before;
        blob.push_back(static_cast<std::byte>(e));
        // The tails supply what an element type needs after it: 15 with 12 05 01 08 is an
        // instantiation of TypeRef row 1 over int32, and 14 with 05 01 00 00 is an array of rank 1
        // with no sizes or bounds.
        blob.insert(blob.end(), after.begin(), after.end());
        if (!agree_as_every_kind(blob, layout)) return;
      }
    }
  }
}

// Nesting up to the bound and past it, by each element type that nests.
TEST(QuickSignature, AgreesWithTheFullParserAroundTheNestingBound) {
  const auto layout = layout_of_two_tables();
  struct Nest {
    const char* name;
    Bytes open;   // one level
    Bytes close;  // after the innermost type, per level
  };
  // Only the array needs closing bytes, since its rank, sizes and bounds follow the element type.
  // In the others the nested type comes last.
  const std::vector<Nest> nests = {
      {"szarray", bytes_of({0x1D}), {}},
      {"ptr", bytes_of({0x0F}), {}},
      {"array", bytes_of({0x14}), bytes_of({0x01, 0x00, 0x00})},
      {"genericinst", bytes_of({0x15, 0x12, 0x05, 0x01}), {}},
      {"fnptr", bytes_of({0x1B, 0x00, 0x00}), {}},
      {"szarray with a modifier", bytes_of({0x1D, 0x1F, 0x05}), {}},
  };
  for (const auto& nest : nests) {
    for (unsigned levels = 60; levels <= 70; ++levels) {
      // The prefixes make the nested type a field's type, a bare type specification and the return
      // type of a method without parameters.
      for (const auto& prefix : {bytes_of({0x06}), bytes_of({}), bytes_of({0x00, 0x00})}) {
        Bytes blob = prefix;
        for (unsigned i = 0; i < levels; ++i)
          blob.insert(blob.end(), nest.open.begin(), nest.open.end());
        blob.push_back(std::byte{0x08});
        // Closings follow the innermost type, one for each level opened. Two levels of array in a
        // field give 06 14 14 08 01 00 00 01 00 00.
        for (unsigned i = 0; i < levels; ++i) {
          blob.insert(blob.end(), nest.close.begin(), nest.close.end());
        }
        // The trace adds the shape and the number of levels to a failure, which would be hard to
        // read from the bytes.
        SCOPED_TRACE(std::string(nest.name) + " x " + std::to_string(levels));
        if (!agree_as_every_kind(blob, layout)) return;
      }
    }
  }
}

// Blobs worth keeping in sight, each with the verdict both parses must give.
TEST(QuickSignature, GivesTheFullParsersVerdictOnTheseBlobs) {
  const auto layout = layout_of_two_tables();
  // The kind is part of the case because it can decide the verdict: 05 02 01 08 41 08 passes as a
  // member reference and is refused as a method definition.
  struct Case {
    const char* name;
    SignatureKind kind;
    Bytes blob;
    bool passes;
  };
  // Not const, as the two nesting cases are appended below.
  std::vector<Case> cases = {
      {"empty field", SignatureKind::field, {}, false},
      {"empty member ref", SignatureKind::member_ref, {}, false},
      {"empty locals", SignatureKind::stand_alone, {}, false},
      {"field of one byte", SignatureKind::field, bytes_of({0x06}), false},
      {"field of int32", SignatureKind::field, bytes_of({0x06, 0x08}), true},
      {"field of void", SignatureKind::field, bytes_of({0x06, 0x01}), false},
      {"field of a byref", SignatureKind::field, bytes_of({0x06, 0x10, 0x08}), false},
      {"field of typedbyref", SignatureKind::field, bytes_of({0x06, 0x16}), true},
      {"szarray of typedbyref", SignatureKind::field, bytes_of({0x06, 0x1D, 0x16}), true},
      {"class TypeRef 70", SignatureKind::field, bytes_of({0x06, 0x12, 0x81, 0x19}), true},
      {"class TypeRef 71", SignatureKind::field, bytes_of({0x06, 0x12, 0x81, 0x1D}), false},
      {"class TypeDef 0", SignatureKind::field, bytes_of({0x06, 0x12, 0x00}), false},
      {"class TypeSpec", SignatureKind::field, bytes_of({0x06, 0x12, 0x06}), false},
      {"reference cut in its 2-byte form", SignatureKind::field, bytes_of({0x06, 0x12, 0x81}),
       false},
      {"reference cut in its 4-byte form", SignatureKind::field,
       bytes_of({0x06, 0x12, 0xC0, 0x00, 0x00}), false},
      {"reference in the invalid form", SignatureKind::field,
       bytes_of({0x06, 0x12, 0xE0, 0x00, 0x00, 0x05}), false},
      {"var in the 4-byte form", SignatureKind::field,
       bytes_of({0x06, 0x13, 0xC0, 0x00, 0x01, 0x00}), true},
      {"var cut", SignatureKind::field, bytes_of({0x06, 0x13, 0xC0, 0x00}), false},
      {"pointer to void", SignatureKind::type_spec, bytes_of({0x0F, 0x01}), true},
      {"modifier then void pointer", SignatureKind::type_spec, bytes_of({0x0F, 0x1F, 0x05, 0x01}),
       true},
      {"method returning void", SignatureKind::method_def, bytes_of({0x20, 0x00, 0x01}), true},
      {"explicit this without this", SignatureKind::method_def, bytes_of({0x40, 0x00, 0x01}),
       false},
      {"vararg def", SignatureKind::method_def, bytes_of({0x05, 0x00, 0x01}), true},
      {"unmanaged convention in a def", SignatureKind::method_def, bytes_of({0x01, 0x00, 0x01}),
       false},
      {"unmanaged convention stand-alone", SignatureKind::stand_alone, bytes_of({0x02, 0x00, 0x01}),
       true},
      {"generic with no parameters", SignatureKind::method_def, bytes_of({0x10, 0x00, 0x00, 0x01}),
       false},
      {"sentinel in a vararg call", SignatureKind::member_ref,
       bytes_of({0x05, 0x02, 0x01, 0x08, 0x41, 0x08}), true},
      {"sentinel in a vararg def", SignatureKind::method_def,
       bytes_of({0x05, 0x02, 0x01, 0x08, 0x41, 0x08}), false},
      {"two sentinels", SignatureKind::member_ref,
       bytes_of({0x05, 0x02, 0x01, 0x41, 0x08, 0x41, 0x08}), false},
      {"sentinel then nothing", SignatureKind::member_ref, bytes_of({0x05, 0x01, 0x01, 0x41}),
       false},
      {"more parameters than bytes", SignatureKind::method_def,
       bytes_of({0x00, 0xC0, 0xFF, 0xFF, 0xFF, 0x01}), false},
      {"locals with pinned byref", SignatureKind::stand_alone,
       bytes_of({0x07, 0x01, 0x45, 0x10, 0x08}), true},
      {"locals cut after pinned", SignatureKind::stand_alone, bytes_of({0x07, 0x01, 0x45}), false},
      {"property with this", SignatureKind::property, bytes_of({0x28, 0x00, 0x08}), true},
      {"property of a byref", SignatureKind::property, bytes_of({0x08, 0x00, 0x10, 0x08}), true},
      {"property with a generic bit", SignatureKind::property, bytes_of({0x18, 0x00, 0x08}), false},
      {"instantiation of none", SignatureKind::method_spec, bytes_of({0x0A, 0x00}), false},
      {"instantiation of one", SignatureKind::method_spec, bytes_of({0x0A, 0x01, 0x08}), true},
      {"genericinst of no arguments", SignatureKind::type_spec, bytes_of({0x15, 0x12, 0x05, 0x00}),
       false},
      {"genericinst of int32", SignatureKind::type_spec, bytes_of({0x15, 0x08, 0x05, 0x01, 0x08}),
       false},
      {"array of rank 32", SignatureKind::type_spec, bytes_of({0x14, 0x08, 0x20, 0x00, 0x00}),
       true},
      {"array of rank 33", SignatureKind::type_spec, bytes_of({0x14, 0x08, 0x21, 0x00, 0x00}),
       false},
      {"array of rank 0", SignatureKind::type_spec, bytes_of({0x14, 0x08, 0x00, 0x00, 0x00}),
       false},
      {"more sizes than the rank", SignatureKind::type_spec,
       bytes_of({0x14, 0x08, 0x01, 0x02, 0x01, 0x01, 0x00}), false},
      {"array cut in its lower bounds", SignatureKind::type_spec,
       bytes_of({0x14, 0x08, 0x02, 0x00, 0x02, 0x01}), false},
      {"fnptr returning int32", SignatureKind::type_spec, bytes_of({0x1B, 0x00, 0x00, 0x08}), true},
      {"a trailing byte is left alone", SignatureKind::field, bytes_of({0x06, 0x08, 0xFF}), true},
  };
  // 64 levels of szarray pass, 65 do not (each level adds one to the depth).
  for (const unsigned levels : {64u, 65u}) {
    // The blob is the field byte, one 0x1D per level and a final int32, so the 65-level case
    // differs from the passing one by a single byte.
    Bytes blob = bytes_of({0x06});
    blob.insert(blob.end(), levels, std::byte{0x1D});
    blob.push_back(std::byte{0x08});
    cases.push_back({levels == 64 ? "64 levels of szarray" : "65 levels of szarray",
                     SignatureKind::field, blob, levels == 64});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Agreement alone would also hold if both parses were wrong in the same way, so each is
    // checked against the written verdict too. These checks do not stop the loop, and every case
    // gets its turn.
    EXPECT_EQ(signature_disagreement(c.blob, layout, c.kind), "");
    EXPECT_EQ(quick_signature_passes(c.blob, layout, c.kind), c.passes);
    EXPECT_EQ(full_signature_parse(c.blob, layout, c.kind).ok(), c.passes);
  }
}

// References into tables of no rows, and of the most rows an index may name.
TEST(QuickSignature, AgreesWithTheFullParserOnTheEdgesOfTheTables) {
  // The largest value has 27 bits, which is all that remains of a 29-bit compressed integer after
  // the two tag bits.
  for (const std::uint32_t rows : {0u, 1u, 0x3FFFFFFu, 0x7FFFFFFu}) {
    TableLayout layout{};
    layout.tables[table::type_def].rows = rows;
    layout.tables[table::type_ref].rows = rows;
    for (const std::uint32_t row : {0u, 1u, 2u, rows, rows + 1, 0x7FFFFFFu}) {
      for (const std::uint32_t tag : {0u, 1u, 2u, 3u}) {
        // The mask matters for rows + 1 at the largest table: 0x8000000 shifted by 2 is
        // 0x20000000, one bit too wide, and wraps to row 0.
        const std::uint32_t v = (row << 2 | tag) & 0x1FFFFFFF;
        // Every value takes the 4-byte form, whatever its size: TypeRef row 1 is 06 11 C0 00 00
        // 05. As v has at most 29 bits, the lead byte stays between C0 and DF and never becomes
        // the invalid form.
        const Bytes blob =
            bytes_of({0x06, 0x11, 0xC0 | v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF});
        if (!agree_as_every_kind(blob, layout)) return;
      }
    }
  }
}

}  // namespace
}  // namespace tarn::image::testing
