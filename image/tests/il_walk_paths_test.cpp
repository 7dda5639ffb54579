// IlWalk's two-cursor walk (what check() tries first) against its walk in instruction order
// (what it falls back on, and words failures with): the fast walk must pass exactly the bodies
// the ordered walk passes, and mark the same instruction starts, with or without the member
// kinds the signature check learns.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fast_paths.h"
#include "image_error.h"
#include "image_test_support.h"

namespace tarn::image::testing {
namespace {

using Bytes = std::vector<std::byte>;

// The class library's core image has rows in every table a token may name.
const ImageMetadata& core_library() {
  static const std::unique_ptr<ImageMetadata> metadata =
      read_metadata(read_file("/usr/lib/mono/4.5/mscorlib.dll"));
  return *metadata;
}

// What an instruction takes after its opcode, as the code generators below see it.
enum class Shape : std::uint8_t { unknown, none, i1, i2, i4, i8, br1, br4, sw, tok };
struct Opcode {
  Shape shape = Shape::unknown;
  // For tokens: the tables the opcode takes (bits by table id; 1 << 63 for #US).
  std::uint64_t tables = 0;
};

constexpr std::uint64_t us_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t bit(std::uint8_t t) {
  return std::uint64_t{1} << t;
}
constexpr std::uint64_t methods =
    bit(table::method_def) | bit(table::member_ref) | bit(table::method_spec);
constexpr std::uint64_t fields = bit(table::field) | bit(table::member_ref);
constexpr std::uint64_t types = bit(table::type_def) | bit(table::type_ref) | bit(table::type_spec);

Opcode one_byte_opcode(unsigned op) {
  const auto in = [op](unsigned a, unsigned b) { return op >= a && op <= b; };
  if (in(0x0E, 0x13) || op == 0x1F) return {Shape::i1};
  if (op == 0x20 || op == 0x22) return {Shape::i4};
  if (op == 0x21 || op == 0x23) return {Shape::i8};
  if (in(0x2B, 0x37) || op == 0xDE) return {Shape::br1};
  if (in(0x38, 0x44) || op == 0xDD) return {Shape::br4};
  if (op == 0x45) return {Shape::sw};
  if (op == 0x27 || op == 0x28 || op == 0x6F || op == 0x73) return {Shape::tok, methods};
  if (op == 0x29) return {Shape::tok, bit(table::stand_alone_sig)};
  if (op == 0x72) return {Shape::tok, us_bit};
  if (in(0x7B, 0x80)) return {Shape::tok, fields};
  if (op == 0x70 || op == 0x71 || op == 0x74 || op == 0x75 || op == 0x79 || op == 0x81 ||
      op == 0x8C || op == 0x8D || op == 0x8F || in(0xA3, 0xA5) || op == 0xC2 || op == 0xC6) {
    return {Shape::tok, types};
  }
  if (op == 0xD0) return {Shape::tok, types | methods | fields};
  if (in(0x00, 0x0D) || in(0x14, 0x1E) || op == 0x25 || op == 0x26 || op == 0x2A ||
      in(0x46, 0x6E) || op == 0x76 || op == 0x7A || in(0x82, 0x8B) || op == 0x8E ||
      in(0x90, 0xA2) || in(0xB3, 0xBA) || op == 0xC3 || in(0xD1, 0xDC) || op == 0xDF ||
      op == 0xE0) {
    return {Shape::none};
  }
  return {};
}

Opcode two_byte_opcode(unsigned op) {
  const auto in = [op](unsigned a, unsigned b) { return op >= a && op <= b; };
  if (in(0x00, 0x05) || op == 0x0F || op == 0x11 || op == 0x13 || op == 0x14 || op == 0x17 ||
      op == 0x18 || op == 0x1A || op == 0x1D || op == 0x1E) {
    return {Shape::none};
  }
  if (op == 0x06 || op == 0x07) return {Shape::tok, methods};
  if (in(0x09, 0x0E)) return {Shape::i2};
  if (op == 0x12 || op == 0x19) return {Shape::i1};
  if (op == 0x15 || op == 0x16 || op == 0x1C) return {Shape::tok, types};
  return {};
}

// Bodies of code: instructions of every opcode with operands of their size, tokens of the
// tables they take (and now and then of another, or of a row out of range), branches to
// instructions, into the middle of one, to the end or before the start, and now and then a
// stray byte or a cut at the end.
class CodeMaker {
 public:
  CodeMaker(std::uint64_t seed, const TableLayout& layout) : rng_(seed), layout_(layout) {}

  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool one_in(std::uint64_t n) { return below(n) == 0; }

  // A body of about `length` bytes; `clean`: only instructions that pass on their own.
  Bytes make(std::uint64_t length, bool clean) {
    code_.clear();
    starts_.clear();
    branches_.clear();
    const bool noisy = !clean && one_in(4);
    while (code_.size() < length) {
      if (noisy && one_in(30)) {
        put(static_cast<std::uint8_t>(rng_()));
        continue;
      }
      instruction(clean);
    }
    aim_branches(clean);
    if (!clean && one_in(5)) code_.resize(length);
    return code_;
  }

  // One instruction of opcode `first` (after 0xFE: `second`) with an operand of its shape.
  void instruction_of(unsigned first, unsigned second, bool clean) {
    starts_.push_back(code_.size());
    put(first);
    Opcode op = one_byte_opcode(first);
    if (first == 0xFE) {
      put(second);
      op = two_byte_opcode(second);
    }
    switch (op.shape) {
      case Shape::none:
        break;
      case Shape::unknown:  // what follows is whatever comes next
        break;
      case Shape::i1:
        put(static_cast<std::uint8_t>(rng_()));
        break;
      case Shape::i2:
        put32(static_cast<std::uint32_t>(rng_()), 2);
        break;
      case Shape::i4:
        put32(static_cast<std::uint32_t>(rng_()), 4);
        break;
      case Shape::i8:
        put32(static_cast<std::uint32_t>(rng_()), 4);
        put32(static_cast<std::uint32_t>(rng_()), 4);
        break;
      case Shape::br1:
        branches_.push_back({code_.size(), 1, code_.size() + 1});
        put(0);
        break;
      case Shape::br4:
        branches_.push_back({code_.size(), 4, code_.size() + 4});
        put32(0, 4);
        break;
      case Shape::sw: {
        const auto count = static_cast<std::uint32_t>(clean || !one_in(20) ? below(4) : rng_());
        put32(count, 4);
        const std::uint64_t next = code_.size() + std::uint64_t{count < 5 ? count : 0} * 4;
        for (std::uint32_t i = 0; i < count && i < 5; ++i) {
          branches_.push_back({code_.size(), 4, next});
          put32(0, 4);
        }
        break;
      }
      case Shape::tok:
        put32(token(op.tables, clean), 4);
        break;
    }
  }

  Bytes take() { return std::move(code_); }
  void clear() {
    code_.clear();
    starts_.clear();
    branches_.clear();
  }
  void put(unsigned v) { code_.push_back(static_cast<std::byte>(v)); }
  void aim_branches(bool clean) {
    for (const auto& b : branches_) {
      std::int64_t target = 0;
      const auto choice = clean ? 0 : below(8);
      if (choice < 5 && !starts_.empty()) {
        target = static_cast<std::int64_t>(starts_[below(starts_.size())]);
      } else if (choice == 5) {
        target = static_cast<std::int64_t>(below(code_.size() + 1));  // often mid-instruction
      } else if (choice == 6) {
        target = static_cast<std::int64_t>(code_.size());
      } else {
        target = -1 - static_cast<std::int64_t>(below(3));
      }
      std::int64_t delta = target - static_cast<std::int64_t>(b.from);
      if (b.width == 1 && (delta < -128 || delta > 127)) delta = static_cast<std::int8_t>(delta);
      for (unsigned i = 0; i < b.width; ++i) {
        code_[b.at + i] = static_cast<std::byte>(static_cast<std::uint64_t>(delta) >> (8 * i));
      }
    }
  }

 private:
  struct Branch {
    std::uint64_t at;    // the operand
    unsigned width;      // 1 or 4
    std::uint64_t from;  // where the delta counts from
  };

  void put32(std::uint32_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) put((v >> (8 * i)) & 0xFF);
  }

  std::uint32_t row_of(std::uint8_t t, bool clean) {
    const std::uint32_t rows = layout_.rows(t);
    if (!clean && one_in(12)) {
      static constexpr std::uint32_t edges[] = {0, 1, 0xFFFFFF};
      return one_in(2) ? rows + 1 : edges[below(3)];
    }
    return rows == 0 ? 1 : static_cast<std::uint32_t>(1 + below(rows));
  }

  std::uint32_t token(std::uint64_t tables, bool clean) {
    if (!clean && one_in(10)) {
      static constexpr std::uint8_t any[] = {0x00, 0x01, 0x02, 0x04, 0x06, 0x0A,
                                             0x11, 0x1B, 0x2B, 0x2C, 0x70, 0xFF};
      const std::uint8_t t = any[below(sizeof(any))];
      return std::uint32_t{t} << 24 | (t < table::count ? row_of(t, clean) : 1);
    }
    if ((tables & us_bit) != 0) return 0x70000001;
    // In clean code a method token names a MethodDef and a field token a Field: their kinds
    // fit the opcode wherever the image's rows are sound. Other code takes any table allowed.
    std::vector<std::uint8_t> allowed;
    for (std::uint8_t t = 0; t < table::count; ++t) {
      if ((tables & bit(t)) == 0) continue;
      if (clean && (tables == methods || tables == fields) && t != table::field) {
        continue;
      }
      allowed.push_back(t);
    }
    if (allowed.empty()) allowed.push_back(table::field);
    const std::uint8_t t = allowed[below(allowed.size())];
    return std::uint32_t{t} << 24 | row_of(t, clean);
  }

  void instruction(bool clean) {
    unsigned first = 0, second = 0;
    for (;;) {
      first = static_cast<unsigned>(one_in(8) ? 0xFE : below(256));
      second = static_cast<unsigned>(below(0x20));
      const Opcode op = first == 0xFE ? two_byte_opcode(second) : one_byte_opcode(first);
      if (op.shape == Shape::unknown && (clean || !one_in(20))) continue;
      // Clean code keeps away from the call-type opcodes, whose MethodDef must be an instance
      // method for some of them.
      if (clean && op.shape == Shape::tok && op.tables == methods) continue;
      break;
    }
    instruction_of(first, second, clean);
  }

  std::mt19937_64 rng_;
  const TableLayout& layout_;
  Bytes code_;
  std::vector<std::uint64_t> starts_;
  std::vector<Branch> branches_;
};

// A walk over the core library's metadata, with the member kinds its signature check learnt,
// and one whose kinds start unknown (learnt by the walks themselves as they go).
struct Walks {
  const ImageMetadata& image = core_library();
  IlWalk learnt{image.tables, *image.heaps, *image.kinds};
  std::unique_ptr<MemberKinds> fresh_kinds = std::make_unique<MemberKinds>(image.tables.layout);
  std::unique_ptr<IlWalk> fresh =
      std::make_unique<IlWalk>(image.tables, *image.heaps, *fresh_kinds);

  // Both walks agree on `code` under both sets of kinds; the first disagreement fails.
  bool agree(std::span<const std::byte> code) {
    for (IlWalk* walk : {&learnt, fresh.get()}) {
      const auto disagreement = walk_disagreement(*walk, code);
      if (!disagreement.empty()) {
        ADD_FAILURE() << (walk == &learnt ? "kinds learnt: " : "kinds unknown: ") << disagreement;
        return false;
      }
    }
    return true;
  }
  // Kinds unknown again.
  void forget_kinds() {
    fresh.reset();
    fresh_kinds = std::make_unique<MemberKinds>(image.tables.layout);
    fresh = std::make_unique<IlWalk>(image.tables, *image.heaps, *fresh_kinds);
  }
  bool passes(std::span<const std::byte> code) { return ordered_walk(learnt, code).ok(); }
};

// Lengths around the size from which the walk takes two cursors (64), short ones and long ones.
std::uint64_t some_length(CodeMaker& maker) {
  switch (maker.below(4)) {
    case 0:
      return 60 + maker.below(10);
    case 1:
      return 1 + maker.below(8);
    case 2:
      return 120 + maker.below(20);
    default:
      return 1 + maker.below(400);
  }
}

TEST(IlWalkPaths, AgreeOnGeneratedBodies) {
  Walks walks;
  ASSERT_NE(walks.image.kinds, nullptr);
  CodeMaker maker(0x11'0001, walks.image.tables.layout);
  long passed = 0, total = 0;
  for (int i = 0; i < 100000; ++i) {
    if (i % 500 == 0) walks.forget_kinds();
    const bool clean = maker.one_in(3);
    const Bytes code = maker.make(some_length(maker), clean);
    if (!walks.agree(code)) return;
    passed += walks.passes(code);
    ++total;
  }
  // Enough bodies on each side of the verdict for the comparison to mean something.
  EXPECT_GT(passed, total / 10);
  EXPECT_LT(passed, total - total / 10);
}

// Every opcode, one and two bytes, at each offset around the middle of bodies of 63, 64, 65
// and 130 bytes (where the second cursor starts) and at the start, between no-ops, with the
// code cut just after it too.
TEST(IlWalkPaths, AgreeOnEveryOpcodeAroundTheMiddle) {
  Walks walks;
  ASSERT_NE(walks.image.kinds, nullptr);
  CodeMaker maker(0x11'0002, walks.image.tables.layout);
  for (unsigned op = 0; op < 512; ++op) {
    const unsigned first = op < 256 ? op : 0xFE;
    const unsigned second = op < 256 ? 0 : op - 256;
    for (const std::uint64_t size : {63u, 64u, 65u, 130u}) {
      for (std::uint64_t at = 0; at < size; at = at == 2 ? size / 2 - 10 : at + 1) {
        if (at > size / 2 + 2) break;
        maker.clear();
        for (std::uint64_t i = 0; i < at; ++i) maker.put(0x00);
        maker.instruction_of(first, second, false);
        const std::uint64_t end = std::max<std::uint64_t>(size, at + 16);
        Bytes code = maker.take();
        const std::size_t instruction_end = code.size();
        code.resize(end, std::byte{0x00});
        code.back() = std::byte{0x2A};
        if (!walks.agree(code)) return;
        code.resize(instruction_end);
        if (!walks.agree(code)) return;
      }
    }
  }
}

// The second cursor starting inside a long operand whose bytes read as code: ldc.i8 and
// call-type instructions spanning the middle, their operand bytes made of short opcodes (and
// of tokens the guess would refuse), with branches into those operands now and then.
TEST(IlWalkPaths, AgreeWhenTheGuessStartsInsideAnOperand) {
  Walks walks;
  ASSERT_NE(walks.image.kinds, nullptr);
  CodeMaker maker(0x11'0003, walks.image.tables.layout);
  static constexpr std::uint8_t short_ops[] = {0x00, 0x02, 0x16, 0x17, 0x2A, 0x26, 0x58,
                                               0x1F, 0x2B, 0x20, 0x28, 0xFE, 0x45, 0xFF};
  for (int i = 0; i < 50000; ++i) {
    Bytes code;
    const std::uint64_t size = 64 + maker.below(8) + (maker.one_in(4) ? maker.below(200) : 0);
    while (code.size() < size) {
      const auto kind = maker.below(4);
      if (kind == 0) {
        code.push_back(std::byte{0x00});
      } else {
        code.push_back(std::byte{kind == 1 ? std::uint8_t{0x21} : std::uint8_t{0x20}});
        for (int k = 0; k < (kind == 1 ? 8 : 4); ++k) {
          code.push_back(static_cast<std::byte>(short_ops[maker.below(sizeof(short_ops))]));
        }
      }
    }
    if (maker.one_in(3)) {  // a branch to any offset, likely inside an operand
      const auto target = static_cast<std::int64_t>(maker.below(code.size()));
      const auto delta = target - static_cast<std::int64_t>(code.size() + 5);
      code.push_back(std::byte{0x38});
      for (int k = 0; k < 4; ++k) {
        code.push_back(static_cast<std::byte>(static_cast<std::uint64_t>(delta) >> (8 * k)));
      }
    }
    code.push_back(std::byte{0x2A});
    if (!walks.agree(code)) return;
  }
}

Bytes bytes_of(std::initializer_list<unsigned> values) {
  Bytes out;
  for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// `count` no-ops.
Bytes nops(std::size_t count) {
  return Bytes(count, std::byte{0x00});
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A br (long form) at the end of `code` to offset `target`, then ret.
Bytes with_branch_to(Bytes code, std::int64_t target) {
  const auto delta = target - static_cast<std::int64_t>(code.size() + 5);
  code.push_back(std::byte{0x38});
  for (int k = 0; k < 4; ++k) {
    code.push_back(static_cast<std::byte>(static_cast<std::uint64_t>(delta) >> (8 * k)));
  }
  code.push_back(std::byte{0x2A});
  return code;
}

// Bodies worth keeping in sight, each with the verdict both walks must give.
TEST(IlWalkPaths, GiveTheOrderedWalksVerdictOnTheseBodies) {
  Walks walks;
  ASSERT_NE(walks.image.kinds, nullptr);
  // ldc.i8 at 28 of a 64-byte body: its operand (29-36) holds the middle (32).
  const Bytes ldc_i8_over_middle = join({nops(28), bytes_of({0x21, 0, 0, 0, 0, 0, 0, 0, 0})});
  // The same with `call 0xFFFFFFFF` in the operand, at the middle.
  const Bytes bad_call_over_middle =
      join({nops(28), bytes_of({0x21, 0, 0, 0, 0x28, 0xFF, 0xFF, 0xFF, 0xFF})});
  // The same with `switch` at the middle: the guess stops there at once.
  const Bytes switch_over_middle = join({nops(28), bytes_of({0x21, 0, 0, 0, 0x45, 0, 0, 0, 0})});
  struct Case {
    const char* name;
    Bytes code;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"ret", bytes_of({0x2A}), true},
      {"a lone 0xFE", bytes_of({0xFE}), false},
      {"an unknown two-byte opcode", bytes_of({0xFE, 0x08, 0x2A}), false},
      {"an unknown opcode", bytes_of({0x24, 0x2A}), false},
      {"ldc.i4 cut", bytes_of({0x20, 0x00, 0x00}), false},
      {"br.s to the end", bytes_of({0x2B, 0x00}), false},
      {"br.s to ret", bytes_of({0x2B, 0x00, 0x2A}), true},
      {"br.s to itself", bytes_of({0x2B, 0xFE}), true},
      {"br.s before the start", bytes_of({0x2B, 0xFD}), false},
      {"br.s into ldc.i4", bytes_of({0x2B, 0x01, 0x20, 0, 0, 0, 0, 0x2A}), false},
      {"switch of none", bytes_of({0x45, 0, 0, 0, 0, 0x2A}), true},
      {"switch past the end", bytes_of({0x45, 2, 0, 0, 0, 0, 0, 0, 0}), false},
      {"switch of a huge count", bytes_of({0x45, 0xFF, 0xFF, 0xFF, 0xFF, 0x2A}), false},
      {"63 no-ops and ret", join({nops(63), bytes_of({0x2A})}), true},
      {"62 no-ops and ret", join({nops(62), bytes_of({0x2A})}), true},
      {"64 no-ops, a cut ldc.i4", join({nops(64), bytes_of({0x20, 0})}), false},
      {"guess inside ldc.i8", join({ldc_i8_over_middle, nops(26), bytes_of({0x2A})}), true},
      {"branch into the ldc.i8 the guess walked",
       with_branch_to(join({ldc_i8_over_middle, nops(20)}), 33), false},
      {"branch onto the walk after the ldc.i8",
       with_branch_to(join({ldc_i8_over_middle, nops(20)}), 37), true},
      {"a bad token the guess read inside an operand",
       join({bad_call_over_middle, nops(26), bytes_of({0x2A})}), true},
      {"branch onto that bad call", with_branch_to(join({bad_call_over_middle, nops(20)}), 32),
       false},
      {"guess stopped at a switch in an operand",
       join({switch_over_middle, nops(26), bytes_of({0x2A})}), true},
      {"a switch at the walk's last step of the first half",
       join({nops(31), bytes_of({0x45, 1, 0, 0, 0, 0, 0, 0, 0}), nops(30), bytes_of({0x2A})}),
       true},
      {"the second half's last instruction cut",
       join({nops(40), bytes_of({0x2A}), nops(22), bytes_of({0x21, 0, 0})}), false},
      {"a token of the wrong table", join({nops(70), bytes_of({0x28, 1, 0, 0, 0x04, 0x2A})}),
       false},
      {"ldstr of #US entry 1", join({nops(70), bytes_of({0x72, 1, 0, 0, 0x70, 0x2A})}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!walks.agree(c.code)) continue;
    EXPECT_EQ(walks.passes(c.code), c.passes);
    walks.forget_kinds();
  }
}

// The fast walk's quick test of a token (a few loads: the row in range of a table the opcode
// takes, the member kind it needs already learnt), and what it falls back on, against the
// whole check of the ordered walk: every one-byte opcode that takes a token, with tokens of
// every table id at the edges of its rows, and of every row of the member tables and of
// MethodSpec; with kinds learnt, unknown, and known for every other row. The quick test may
// only pass where the whole check does, and the fallback must give the whole check's answer.
// With kinds learnt the quick test must also pass wherever the whole check does, except for
// what it leaves to the fallback by design (ldstr, and a MethodSpec named by a call-type
// opcode), or the fast walk would go the slow way on sound code.
TEST(IlWalkPaths, QuickTokenTestPassesOnlyWhatTheWholeCheckPasses) {
  const ImageMetadata& image = core_library();
  ASSERT_NE(image.kinds, nullptr);
  const TableLayout& layout = image.tables.layout;
  enum class Known { all, none, every_other };
  for (const Known known : {Known::all, Known::none, Known::every_other}) {
    SCOPED_TRACE(known == Known::all    ? "kinds learnt"
                 : known == Known::none ? "kinds unknown"
                                        : "every other known");
    long quick = 0, whole = 0;
    for (unsigned op = 0; op < 256; ++op) {
      const Opcode opcode = one_byte_opcode(op);
      if (opcode.shape != Shape::tok) continue;
      // Each opcode starts from the same kinds (the whole check learns those it looks up).
      MemberKinds own(layout);
      if (known == Known::every_other) {
        for (const std::uint8_t t : {table::method_def, table::member_ref}) {
          for (std::uint32_t row = 1; row <= layout.rows(t); row += 2) {
            own.of(t)[row].store(image.kinds->of(t)[row].load());
          }
        }
      }
      IlWalk walk(image.tables, *image.heaps, known == Known::all ? *image.kinds : own);
      const auto check = [&](std::uint8_t t, std::uint32_t row) {
        const std::uint32_t token = std::uint32_t{t} << 24 | row;
        std::array<std::byte, 5> code{static_cast<std::byte>(op)};
        for (int i = 0; i < 4; ++i) code[1 + i] = static_cast<std::byte>(token >> (8 * i));
        const bool fast = quick_token_passes(walk, code);
        const bool fallback = fallback_token_check_passes(walk, code);
        const bool passes = whole_token_check_passes(walk, code);
        quick += fast;
        whole += passes;
        if (fast && !passes) {
          ADD_FAILURE() << "opcode " << hex(op) << " token " << hex(token)
                        << ": the quick test passes, the whole check refuses";
          return false;
        }
        if (fallback != passes) {
          ADD_FAILURE() << "opcode " << hex(op) << " token " << hex(token) << ": the fallback "
                        << (fallback ? "passes" : "refuses") << ", the whole check does not";
          return false;
        }
        const bool left_to_the_check =
            op == 0x72 || (t == table::method_spec && opcode.tables == methods);
        if (known == Known::all && passes && !fast && !left_to_the_check) {
          ADD_FAILURE() << "opcode " << hex(op) << " token " << hex(token)
                        << ": the whole check passes, the quick test does not";
          return false;
        }
        return true;
      };
      for (unsigned t = 0; t < 256; ++t) {
        const std::uint32_t rows = t < table::count ? layout.rows(static_cast<std::uint8_t>(t)) : 0;
        for (const std::uint32_t row :
             {0u, 1u, 2u, rows / 2, rows - 1, rows, rows + 1, 0xFFFFFFu}) {
          if (!check(static_cast<std::uint8_t>(t), row & 0xFFFFFF)) return;
        }
      }
      if (opcode.tables != methods && opcode.tables != fields) continue;
      for (const std::uint8_t t :
           {table::method_def, table::member_ref, table::field, table::method_spec}) {
        for (std::uint32_t row = 1; row <= layout.rows(t); ++row) {
          if (!check(t, row)) return;
        }
      }
    }
    // Both sides of the verdict are well represented.
    EXPECT_GT(whole, 10000);
    EXPECT_GT(quick, known == Known::all ? whole / 2 : 0);
  }
}

}  // namespace
}  // namespace tarn::image::testing
