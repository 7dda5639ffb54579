#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bounded_reader.h"
#include "heaps.h"
#include "il_code.h"
#include "metadata_queries.h"
#include "table_layout.h"

namespace tarn::image {

// One exception clause of a method body, as its extra section holds it.
struct ExceptionClause {
  std::uint32_t flags, try_offset, try_length, handler_offset, handler_length, token;
};

// What a body's header tells the stack walk.
struct BodyHeader {
  std::uint32_t method = 0;        // MethodDef row
  std::uint32_t max_stack = 8;     // a tiny header's
  std::uint32_t locals_token = 0;  // 0: no locals
};

// Walks the IL of one body that has passed IlWalk (every opcode known, every operand inside
// the code, every branch on an instruction, every clause on instruction boundaries) once, in
// offset order, tracking the evaluation stack's depth and the kind of each slot: int32,
// int64, native int, float, object reference (with its class when it is a TypeDef of this
// image), managed pointer, value. What the run time's compiler cannot compile is refused: a
// stack that does not fit its instructions (too few slots, more than max stack, operands of
// the wrong kind, stacks of other shapes meeting at a join), arguments and locals out of
// range, a field of another class taken from an object, branches across the edges of
// protected blocks, and the instructions that only some places allow (endfilter, endfinally,
// rethrow, arglist, jmp, tail., ret). Valid code is not always verifiable: pointers, pinned
// locals and byref arithmetic pass. Where a question needs another module (a TypeRef's base,
// a value type's layout) the answer is left to the load: the slot's kind is "not known" and
// agrees with every use.
//
// The walk makes no text: a failure is a rule and an offset, worded by check() only then.
class IlStack {
 public:
  IlStack(const Tables& tables, const Heaps& heaps);

  // `instructions`: the IlWalk that has just passed this code, for where its instructions
  // start.
  Status check(const BoundedReader& code, const BodyHeader& header,
               std::span<const ExceptionClause> clauses, const IlWalk& instructions);

  // The kinds a slot of the stack may hold.
  enum class Kind : std::uint8_t { unknown, i4, i8, native, real, object, pointer, value, none };
  struct Slot {
    Kind kind = Kind::unknown;
    bool local_address = false;  // a pointer to one of the method's locals or arguments
    std::uint32_t type_def = 0;  // an object's class, when it is a TypeDef of this image
    std::uint32_t method = 0;    // a function pointer's method token (ldftn, ldvirtftn)
  };

  // The rules a body can break, each worded once in il_stack.cpp.
  enum class Rule : std::uint8_t {
    none,
    underflow,
    overflow,
    operand_kind,
    argument_kind,
    store_kind,
    join_depth,
    join_kind,
    argument_index,
    local_index,
    field_owner,
    falls_into_handler,
    falls_off_end,
    stack_at_try,
    branch_region,
    leave_region,
    endfinally_place,
    endfilter_place,
    endfilter_stack,
    rethrow_place,
    arglist_place,
    jmp_signature,
    jmp_place,
    calli_signature,
    tail_call_shape,
    tail_call_local,
    ret_place,
    ret_stack,
    open_generic_array,
    delegate_signature,
  };

 private:
  struct Failure {
    Rule rule = Rule::none;
    std::uint32_t at = 0;
    // What the message names: the kinds met (and wanted), a parameter's number.
    Kind found = Kind::none, below = Kind::none, wanted = Kind::none;
    std::uint32_t parameter = 0;
  };
  struct Signature {
    bool ok = false;
    bool has_this = false;
    bool explicit_this = false;
    std::uint8_t kind = 0;  // the calling convention's kind (vararg: 5)
    Slot ret;               // Kind::none for void
    std::uint32_t params = 0;
  };

  bool walk(const BoundedReader& code, const BodyHeader& header,
            std::span<const ExceptionClause> clauses, const IlWalk& instructions);
  bool fail(Rule rule, std::uint64_t at) {
    failure_ = Failure{rule, static_cast<std::uint32_t>(at)};
    return false;
  }
  [[gnu::cold, gnu::noinline]] ImageError worded(const BoundedReader& code,
                                                 const BodyHeader& header) const;

  // Signatures, read into `out` (the parameters' slots).
  Signature method_signature(std::uint32_t blob, std::vector<Slot>& out) const;
  Signature member_signature(std::uint32_t token, std::vector<Slot>& out) const;
  Slot read_type(BoundedReader& blob, unsigned depth) const;
  bool skip_method_signature(BoundedReader& blob, unsigned depth) const;
  Slot slot_of_type_def(std::uint32_t row) const;
  std::uint8_t learn_type_kind(std::uint32_t row) const;
  Slot slot_of_type_token(std::uint32_t token) const;
  Slot field_slot(std::uint32_t token) const;
  Slot read_field_slot(std::uint32_t token) const;
  void find_owners() const;

  // The TypeDef that owns a MethodDef or Field row (0 where none does), and the TypeDef a
  // field token's owner is (0 where it is not decidable here).
  std::uint32_t owner_of(std::uint32_t row, std::uint8_t list_column) const;
  std::uint32_t field_owner(std::uint32_t token) const;
  std::uint32_t type_spec_definition(std::uint32_t row) const;
  // Whether an object of class `type_def` may be one of `owner`: false only when the bases
  // of type_def, followed through this image, end without meeting it.
  bool may_derive(std::uint32_t type_def, std::uint32_t owner) const;
  bool generic_definition(std::uint32_t type_def) const;
  // Whether a delegate of TypeDef `type_def` may be made over the method `method` (a token):
  // false only when the delegate type is of this image and the method's parameters cannot
  // line up with its Invoke's.
  bool delegate_fits(std::uint32_t type_def, std::uint32_t method) const;

  const Tables& tables_;
  const Heaps& heaps_;
  MetadataCells cells_;
  // What the walks of one image learn of its rows, each found once: a TypeDef's kind (0 not
  // yet; see il_stack.cpp), the owners of methods and fields, members' signatures
  // (an index + 1 into signatures_, by MethodDef and MemberRef row) and fields' slots.
  mutable std::vector<std::uint8_t> type_kinds_;
  mutable std::vector<std::uint32_t> method_owners_, field_owners_;
  mutable bool owners_found_ = false;
  struct Cached {
    Signature signature;
    std::uint32_t first = 0;  // in cached_slots_
  };
  mutable std::vector<std::uint32_t> method_def_signatures_, member_ref_signatures_;
  mutable std::vector<Cached> signatures_;
  mutable std::vector<Slot> cached_slots_;
  mutable std::vector<Slot> field_slots_, member_ref_field_slots_;
  Failure failure_;
  // Per-body state, kept between bodies for its storage.
  std::vector<Slot> stack_;
  std::vector<Slot> args_;
  std::vector<Slot> locals_;
  std::vector<Slot> params_;
  mutable std::vector<Slot> target_params_, invoke_params_;
  // What is known of an offset of the code: a stack saved there by a branch or a handler,
  // and marks (a protected block starts there).
  struct Saved {
    std::uint32_t first = 0;  // in saved_slots_
    std::uint32_t depth = 0;
    std::uint32_t origin = 0;  // a presumed region + 1 where the state came from one
    std::uint8_t flags = 0;
  };
  std::vector<Saved> at_;              // this body's, in the order their offsets were marked
  std::vector<std::uint32_t> marks_;   // per offset: the round whose Saved at_ holds
  std::vector<std::uint32_t> index_;   // per offset: where in at_, when marked this round
  std::vector<std::uint16_t> depths_;  // the depth the walk met, per instruction
  std::uint32_t round_ = 0;
  std::vector<Slot> saved_slots_;
  // The code presumed to start with an empty stack, as offsets [first, second), and the
  // failures held back in it, by region.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> regions_;
  struct Deferred {
    std::uint32_t region;
    Failure failure;
  };
  std::vector<Deferred> deferred_;
};

}  // namespace tarn::image
