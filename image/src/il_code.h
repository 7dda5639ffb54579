#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bounded_reader.h"
#include "heaps.h"
#include "table_layout.h"

namespace tarn::image {

// Walks the IL of one method body (ECMA-335 III): every opcode known, every operand inside the
// code, every token of the kind its opcode takes naming an existing row (or, for ldstr, an
// entry of #US), every branch landing on an instruction. The run time's compiler looks tokens
// up without a range check and asserts on a token of the wrong table. It also aborts when a
// token of the right table names the wrong kind of member, so the member is checked too: the
// call-type opcodes (call, callvirt, newobj, jmp, ldftn, ldvirtftn) must name a method (a
// MemberRef by its signature, a MethodSpec by the method it instantiates), the field opcodes a
// field, and newobj and callvirt an instance method. Signatures must have been checked
// (check_signatures) first: a MemberRef's blob is then either a field's or a method's. `where`
// names the method, for messages. On success `starts`
// holds, for each offset 0..code size, whether an instruction starts there (the end counts).
Status check_il(BoundedReader code, const Tables& tables, const Heaps& heaps,
                const std::string& where, std::vector<std::uint8_t>& starts);

}  // namespace tarn::image
