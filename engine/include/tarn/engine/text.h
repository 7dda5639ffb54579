#pragma once

#include "tarn/text/text.h"

// The engine's text is the text library's (tarn/text/text.h), under the engine's names.
namespace tarn::engine {

using text::decode_text;
using text::from_utf8;
using text::has_unpaired_surrogate;
using text::Text;
using text::TextView;
using text::to_utf8;

}  // namespace tarn::engine
