/*
 * Converts strings between Mono's UTF-16 and the program's own text types, and builds a class's
 * full name by walking outwards through its nesting classes.
 */
#include "managed_text.h"

#include <limits>

#include "tarn/runtime/fault.h"

namespace tarn::runtime {

std::string to_utf8(MonoString* text) {
  if (text == nullptr) return {};
  // The string stays where it is while we copy: this thread's stack pins it for the GC.
  const mono_unichar2* chars = mono_string_chars(text);
  const auto length = static_cast<std::size_t>(mono_string_length(text));
  return tarn::text::to_utf8(
      tarn::text::TextView(reinterpret_cast<const char16_t*>(chars), length));
}

MonoString* to_managed(MonoDomain* domain, text::TextView text) {
  // Mono takes the length as a signed 32-bit count, which the cast below would corrupt for
  // anything larger.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Fault("a text of " + std::to_string(text.size()) +
                " code units is too long for a managed string");
  }
  return mono_string_new_utf16(domain, reinterpret_cast<const mono_unichar2*>(text.data()),
                               static_cast<std::int32_t>(text.size()));
}

std::string full_name(MonoClass* klass) {
  std::string name = mono_class_get_name(klass);
  MonoClass* outer = mono_class_get_nesting_type(klass);
  // The namespace is read from the outermost class only: Inner within Outer in namespace N gives
  // "N.Outer" first, then "N.Outer+Inner".
  if (outer != nullptr) return full_name(outer) + "+" + name;
  const char* name_space = mono_class_get_namespace(klass);
  if (name_space == nullptr || *name_space == '\0') return name;
  return std::string(name_space) + "." + name;
}

}  // namespace tarn::runtime
