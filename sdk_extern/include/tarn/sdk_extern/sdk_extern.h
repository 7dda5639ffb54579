#pragma once

#include <span>

#include "tarn/runtime/host.h"

namespace tarn::sdk_extern {

// The native implementations of Tarn.Sdk.Extern (module tarn.sdk.extern).
std::span<const runtime::NativeMethod> native_methods();

}  // namespace tarn::sdk_extern
