#pragma once

#include <string>

#include "mono_api.h"
#include "tarn/text/text.h"

namespace tarn::runtime {

// A managed string as UTF-8 (unpaired surrogates become U+FFFD); empty for null.
std::string to_utf8(MonoString* text);
// A new managed string holding `text`'s UTF-16 code units unchanged.
MonoString* to_managed(MonoDomain* domain, text::TextView text);

// "Namespace.Type", with '+' before nested types, as exceptions and components name them.
std::string full_name(MonoClass* klass);

}  // namespace tarn::runtime
