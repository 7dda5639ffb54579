#include "method_bodies.h"

#include <algorithm>
#include <vector>

#include "il_code.h"
#include "il_stack.h"
#include "image_error.h"
#include "metadata_queries.h"
#include "seen_indexes.h"
#include "table_rows.h"

namespace tarn::image {

namespace {

constexpr std::uint8_t method_rva_column = 0;

constexpr std::uint8_t format_mask = 0x3;
constexpr std::uint8_t tiny_format = 0x2;
constexpr std::uint8_t fat_format = 0x3;
constexpr std::uint16_t fat_more_sections = 0x08;
constexpr std::uint64_t fat_header_size = 12;
constexpr std::uint32_t tiny_max_stack = 8;

constexpr std::uint8_t section_eh_table = 0x01;
constexpr std::uint8_t section_fat = 0x40;
constexpr std::uint8_t section_more = 0x80;
constexpr std::uint64_t section_header_size = 4;

constexpr std::uint32_t clause_catch = 0;
constexpr std::uint32_t clause_filter = 1;
constexpr std::uint32_t clause_finally = 2;
constexpr std::uint32_t clause_fault = 4;

// The method whose body is being checked, named in messages only when one is made:
// `where + "..."` gives "the body of MethodDef row N...".
struct Where {
  std::uint32_t method;
};
std::string operator+(const Where& where, const char* rest) {
  return IlWalk::body_name(where.method) + rest;
}

using Clause = ExceptionClause;

std::uint64_t padding_to_4(std::uint64_t offset) noexcept {
  return (4 - offset % 4) % 4;
}

class BodyChecker {
 public:
  // `most_bodies`: how many rows this checker will be given.
  BodyChecker(const Tables& tables, const Heaps& heaps, const SectionMap& sections,
              std::uint64_t budget, std::uint32_t most_bodies, MemberKinds& kinds, bool walk_stacks)
      : tables_(tables),
        sections_(sections),
        budget_(budget),
        // The bitmap may take what the set and the sorted list of RVAs it replaced took.
        checked_(rva_limit(sections), SeenIndexes::room_of_set(most_bodies) + most_bodies / 2,
                 most_bodies),
        il_(tables, heaps, kinds),
        stack_(tables, heaps),
        walk_stacks_(walk_stacks) {}

  Status check(std::uint32_t method, std::uint32_t rva, std::uint64_t source) {
    // Methods that share a body share its structural check. The stack walk depends on each
    // method's signature and class, so with it every sharer is walked again, its code charged
    // to the budget again: sharing costs no more than bodies of their own.
    if (!first_check(rva) && !walk_stacks_) return {};
    BoundedReader body;
    if (!sections_.to_end(rva, "method body", body)) [[unlikely]] {
      return sections_.map_to_end(rva, "method body", source).error();
    }
    // Most bodies have a tiny header and fit: those are checked here, as check_mapped checks
    // them, and everything else there (with its messages), so that this stays small.
    const std::uint8_t first = body.peek_u8();
    const std::uint32_t code_size = first >> 2;
    if ((first & format_mask) != tiny_format || code_size > body.size() - 1 ||
        code_size > budget_) {
      if ((first & format_mask) == fat_format) {
        return check_fat(method, rva, body.bytes(), body.base());
      }
      return check_mapped(method, rva);
    }
    budget_ -= code_size;
    const BoundedReader code(body.bytes().subspan(1, code_size), body.base() + 1, "IL code");
    TARN_TRY(il_.check(code, method));
    if (!walk_stacks_) return {};
    return stack_.check(code, BodyHeader{method, tiny_max_stack, 0}, {}, il_);
  }

  std::uint64_t budget_left() const noexcept { return budget_; }

 private:
  // A body with a fat header, mapped to `bytes` (from `base` of the file): a header that passes
  // every test of check_mapped is read here straight from the bytes, and its code and sections
  // checked as check_mapped checks them; any other goes to check_mapped, which words what fails.
  [[gnu::noinline]] Status check_fat(std::uint32_t method, std::uint32_t rva,
                                     std::span<const std::byte> bytes, std::uint64_t base) {
    if (bytes.size() < fat_header_size) return check_mapped(method, rva);
    const auto byte = [&bytes](std::size_t i) { return std::to_integer<std::uint32_t>(bytes[i]); };
    const std::uint32_t flags = byte(0) | byte(1) << 8;
    const std::uint32_t code_size = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    const std::uint32_t locals = byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24;
    const std::uint32_t locals_row = locals & 0xFFFFFF;
    if ((flags >> 12) * 4 != fat_header_size ||
        (locals != 0 && ((locals >> 24) != table::stand_alone_sig || locals_row == 0 ||
                         locals_row > tables_.layout.rows(table::stand_alone_sig))) ||
        code_size > bytes.size() - fat_header_size || code_size > budget_) [[unlikely]] {
      return check_mapped(method, rva);
    }
    budget_ -= code_size;
    const BoundedReader code(bytes.subspan(fat_header_size, code_size), base + fat_header_size,
                             "IL code");
    TARN_TRY(il_.check(code, method));
    clauses_.clear();
    if ((flags & fat_more_sections) != 0) {
      BoundedReader body(bytes, base, "method body");
      TARN_TRY(body.seek(fat_header_size + code_size));
      TARN_TRY(check_extra_sections(body, Where{method}));
    }
    const std::uint32_t max_stack = byte(2) | byte(3) << 8;
    if (!walk_stacks_) return {};
    return stack_.check(code, BodyHeader{method, max_stack, locals}, clauses_, il_);
  }

  // The body at `rva`, which maps, checked in full. It is mapped again here, so that check()
  // keeps its reader in registers.
  [[gnu::noinline]] Status check_mapped(std::uint32_t method, std::uint32_t rva) {
    BoundedReader body;
    if (!sections_.to_end(rva, "method body", body)) [[unlikely]] {
      return sections_.map_to_end(rva, "method body", 0).error();
    }
    const Where where{method};
    // A mapped RVA has at least its own byte.
    const std::uint8_t first = body.peek_u8();
    TARN_TRY(body.skip(1));
    std::uint32_t code_size = 0;
    bool more_sections = false;
    BodyHeader header{method, tiny_max_stack, 0};
    if ((first & format_mask) == tiny_format) {
      code_size = first >> 2;
    } else if ((first & format_mask) == fat_format) {
      TARN_TRY(body.seek(0));
      if (body.remaining() < fat_header_size) {
        return bad_section(body.base(), where + " has a fat header that runs past its section");
      }
      TARN_TRY_ASSIGN(const auto flags, body.u16());
      TARN_TRY_ASSIGN(header.max_stack, body.u16());
      TARN_TRY_ASSIGN(code_size, body.u32());
      TARN_TRY_ASSIGN(const auto locals, body.u32());
      header.locals_token = locals;
      if ((flags >> 12) * 4 != fat_header_size) {
        return bad_section(body.base(), where + " has a fat header of size " +
                                            std::to_string((flags >> 12) * 4) + ", not 12");
      }
      if (locals != 0) TARN_TRY(check_locals_token(body.base() + 8, locals, where));
      more_sections = (flags & fat_more_sections) != 0;
    } else {
      return bad_section(body.base(), where + " at RVA " + hex(rva) +
                                          " has no tiny or fat header (first byte " + hex(first) +
                                          ")");
    }
    if (code_size > body.remaining()) {
      return bad_section(body.base(), where + " (" + std::to_string(code_size) +
                                          " bytes of code) runs past the end of its section");
    }
    TARN_TRY(spend(code_size, body.base()));
    // The code lies inside the body: what slice would cut out, without its Result.
    const BoundedReader code(body.bytes().subspan(body.position(), code_size), body.offset(),
                             "IL code");
    TARN_TRY(il_.check(code, method));
    clauses_.clear();
    if (more_sections) {
      TARN_TRY(body.skip(code_size));
      TARN_TRY(check_extra_sections(body, where));
    }
    if (!walk_stacks_) return {};
    return stack_.check(code, header, clauses_, il_);
  }

  // True the first time `rva` is asked about.
  bool first_check(std::uint32_t rva) { return checked_.insert(rva); }

  // One past the highest RVA that maps to bytes of the file: no body starts there or above.
  static std::uint64_t rva_limit(const SectionMap& sections) {
    std::uint64_t limit = 0;
    for (const Section& section : sections.sections()) {
      limit = std::max(limit, section.virtual_address + section.raw.size());
    }
    return limit;
  }

  Status spend(std::uint64_t bytes, std::uint64_t offset) {
    if (bytes > budget_) {
      return bad_section(offset, "method bodies overlap: more code than the image holds");
    }
    budget_ -= bytes;
    return {};
  }

  Status check_locals_token(std::uint64_t offset, std::uint32_t token, const Where& where) {
    const std::uint32_t row = token & 0xFFFFFF;
    const std::uint32_t rows = tables_.layout.rows(table::stand_alone_sig);
    if ((token >> 24) != table::stand_alone_sig || row == 0 || row > rows) {
      return bad_reference(offset, where + " has local signature token " + hex(token) +
                                       ", which names no StandAloneSig row");
    }
    return {};
  }

  // The sections after the code. Each starts at a 4-byte boundary of the image: the run time
  // aligns its pointer into the image's bytes, which it holds at an aligned address.
  Status check_extra_sections(BoundedReader& body, const Where& where) {
    for (;;) {
      TARN_TRY(body.skip(padding_to_4(body.offset())));
      const std::uint64_t start = body.position();
      const std::uint64_t start_offset = body.offset();
      if (body.remaining() < section_header_size) {
        return bad_section(start_offset, where + " has an extra section past its section's end");
      }
      TARN_TRY_ASSIGN(const auto kind, body.u8());
      const bool fat = (kind & section_fat) != 0;
      std::uint32_t size = 0;
      if (fat) {
        TARN_TRY_ASSIGN(const auto low, body.u16());
        TARN_TRY_ASSIGN(const auto high, body.u8());
        size = low | (std::uint32_t{high} << 16);
      } else {
        TARN_TRY_ASSIGN(size, body.u8());
        TARN_TRY(body.skip(2));
      }
      // The size counts the 4-byte header; the next section starts size bytes on, so a
      // smaller size would step backwards.
      if (size < section_header_size) {
        return bad_section(start_offset, where + " has an extra section of size " +
                                             std::to_string(size) + ", less than its header");
      }
      if ((kind & section_eh_table) != 0) {
        // The run time reads size / clause-size clauses from just after the header: they
        // must all be there, even where size does not count them exactly.
        const std::uint64_t clause_size = fat ? 24 : 12;
        const std::uint64_t count = size / clause_size;
        if (count * clause_size > body.remaining()) {
          return bad_section(start_offset, where + " has " + std::to_string(count) +
                                               " exception clauses running past its section");
        }
        TARN_TRY(spend(count * clause_size, start_offset));
        for (std::uint64_t i = 0; i < count; ++i) {
          const std::uint64_t clause_offset = body.offset();
          TARN_TRY_ASSIGN(const auto clause, read_clause(body, fat));
          TARN_TRY(check_clause(clause_offset, clause, where));
          clauses_.push_back(clause);
        }
      }
      if ((kind & section_more) == 0) return {};
      if (size > body.size() - start) {
        return bad_section(start_offset, where + " has an extra section running past its section");
      }
      TARN_TRY(body.seek(start + size));
    }
  }

  static Result<Clause> read_clause(BoundedReader& body, bool fat) {
    Clause c{};
    if (fat) {
      TARN_TRY_ASSIGN(c.flags, body.u32());
      TARN_TRY_ASSIGN(c.try_offset, body.u32());
      TARN_TRY_ASSIGN(c.try_length, body.u32());
      TARN_TRY_ASSIGN(c.handler_offset, body.u32());
      TARN_TRY_ASSIGN(c.handler_length, body.u32());
    } else {
      TARN_TRY_ASSIGN(c.flags, body.u16());
      TARN_TRY_ASSIGN(c.try_offset, body.u16());
      TARN_TRY_ASSIGN(c.try_length, body.u8());
      TARN_TRY_ASSIGN(c.handler_offset, body.u16());
      TARN_TRY_ASSIGN(c.handler_length, body.u8());
    }
    TARN_TRY_ASSIGN(c.token, body.u32());
    return c;
  }

  // Whether `offset` of the code just walked starts an instruction (or is its end).
  bool boundary(std::uint64_t offset) const noexcept { return il_.starts_instruction(offset); }

  Status check_clause(std::uint64_t offset, const Clause& c, const Where& where) const {
    const std::uint64_t code_size = il_.code_size();
    const std::uint64_t try_end = std::uint64_t{c.try_offset} + c.try_length;
    const std::uint64_t handler_end = std::uint64_t{c.handler_offset} + c.handler_length;
    const std::uint64_t reach = std::max(try_end, handler_end);
    if (reach > code_size) {
      return bad_section(offset, where + " has an exception clause reaching offset " + hex(reach) +
                                     ", past its " + hex(code_size) + " bytes of code");
    }
    if (!boundary(c.try_offset) || !boundary(try_end) || !boundary(c.handler_offset) ||
        !boundary(handler_end) || c.try_offset >= code_size || c.handler_offset >= code_size) {
      return bad_section(offset, where +
                                     " has an exception clause that does not start and end "
                                     "on instructions");
    }
    switch (c.flags) {
      case clause_catch: {
        const std::uint32_t table = c.token >> 24;
        const std::uint32_t row = c.token & 0xFFFFFF;
        const bool type_table =
            table == table::type_def || table == table::type_ref || table == table::type_spec;
        if (c.token != 0 && (!type_table || row == 0 ||
                             row > tables_.layout.rows(static_cast<std::uint8_t>(table)))) {
          return bad_reference(offset, where + " has a catch clause whose type token " +
                                           hex(c.token) + " names no type");
        }
        return {};
      }
      case clause_filter:
        if (c.token >= code_size || !boundary(c.token)) {
          return bad_section(offset, where + " has a filter at " + hex(c.token) +
                                         ", not on an instruction of its code");
        }
        return {};
      case clause_finally:
      case clause_fault:
        return {};
      default:
        return bad_section(offset,
                           where + " has an exception clause of unknown kind " + hex(c.flags));
    }
  }

  const Tables& tables_;
  const SectionMap& sections_;
  std::uint64_t budget_;
  SeenIndexes checked_;  // the RVAs of the bodies checked
  IlWalk il_;
  IlStack stack_;
  std::vector<Clause> clauses_;  // of the body being checked
  bool walk_stacks_;
};

}  // namespace

std::uint64_t method_body_budget(std::uint64_t image_size) noexcept {
  return 2 * image_size + 0x10000;
}

Status check_method_body_rows(const Tables& tables, const Heaps& heaps, const SectionMap& sections,
                              std::uint64_t image_size, std::uint32_t first, std::uint32_t last,
                              MemberKinds& kinds, std::uint64_t& spent, bool walk_stacks) {
  const std::uint64_t budget = method_body_budget(image_size);
  BodyChecker checker(tables, heaps, sections, budget, last > first ? last - first : 0, kinds,
                      walk_stacks);
  if (first >= 1 && last <= std::uint64_t{tables.layout.rows(table::method_def)} + 1) {
    // Rows inside the row count are inside the table's block: their RVAs are read as
    // TableCells reads them, without read_cell's Result.
    const TableCells methods(tables, table::method_def);
    for (std::uint32_t row = first; row < last; ++row) {
      const std::uint32_t rva = methods.get(row, method_rva_column);
      if (rva == 0) continue;
      Status status =
          checker.check(row, rva, cell_offset(tables, table::method_def, row, method_rva_column));
      if (!status) [[unlikely]] {
        spent = budget - checker.budget_left();
        return status;
      }
    }
    spent = budget - checker.budget_left();
    return {};
  }
  Status status;
  for (std::uint32_t row = first; row < last && status; ++row) {
    auto rva = read_cell(tables, table::method_def, row, method_rva_column);
    if (!rva) {
      status = std::move(rva).error();
    } else if (rva.value() != 0) {
      status = checker.check(row, rva.value(),
                             cell_offset(tables, table::method_def, row, method_rva_column));
    }
  }
  spent = budget - checker.budget_left();
  return status;
}

Status check_method_bodies(const Tables& tables, const Heaps& heaps, const SectionMap& sections,
                           std::uint64_t image_size, MemberKinds& kinds, bool walk_stacks) {
  std::uint64_t spent = 0;
  return check_method_body_rows(tables, heaps, sections, image_size, 1,
                                tables.layout.rows(table::method_def) + 1, kinds, spent,
                                walk_stacks);
}

}  // namespace tarn::image
