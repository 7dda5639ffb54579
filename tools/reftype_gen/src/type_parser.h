#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "type_ref.h"

namespace tarn::reftype_gen {

// A cursor over the text of one catalogue line. Type expressions:
//   Name.Name<Arg, Arg>.Name     a named type, arguments after the part that declares them
//   Name<,>                      an open definition of two parameters
//   Type[]                       an array
// The first part may be an alias (a short name for a type or a namespace prefix); inside an
// operation, a lone name that is one of its generic parameters stands for that parameter.
class TypeParser {
 public:
  TypeParser(std::string_view text, const std::map<std::string, TypeRef>& aliases,
             const std::vector<std::string>& params = {});

  TypeRef type();
  // Type expressions separated by commas up to the end of the text.
  std::vector<TypeRef> type_list();

  std::string identifier();
  bool accept(char c);
  void expect(char c);
  bool accept_word(std::string_view word);
  bool at_end();
  char peek();
  std::string_view rest();

 private:
  void skip_space();
  [[noreturn]] void fail(const std::string& reason);
  TypeRef named_from(std::string first);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;  // nesting of argument lists, bounded so that no line can exhaust the stack
  const std::map<std::string, TypeRef>& aliases_;
  // Held by value: callers often pass a temporary (the default is an empty list).
  std::vector<std::string> params_;
};

// The type names that C# writes as keywords, as aliases of their library types.
const std::map<std::string, TypeRef>& keyword_aliases();

}  // namespace tarn::reftype_gen
