#include "tarn/sdk_extern/sdk_extern.h"

#include <array>

namespace tarn::sdk_extern {

namespace {

using runtime::StringRef;

// Both routes ignore their arguments and answer with the run time's shared empty string: no
// new string, no state, nothing that could fail. Called from managed code, so nothing may
// throw through them (and nothing does: the host exists whenever managed code runs).
StringRef UnityOcBridge(StringRef /*funcName*/, StringRef /*param*/) noexcept {
  return runtime::Host::get().empty_string();
}

StringRef UnityJsBridge(StringRef /*funcName*/, StringRef /*param*/) noexcept {
  return runtime::Host::get().empty_string();
}

template <typename Function>
const void* entry(Function* function) {
  return reinterpret_cast<const void*>(function);
}

const std::array<runtime::NativeMethod, 2> kMethods{{
    {"Tarn.Sdk.Extern::UnityOcBridge", entry(&UnityOcBridge)},
    {"Tarn.Sdk.Extern::UnityJsBridge", entry(&UnityJsBridge)},
}};

}  // namespace

std::span<const runtime::NativeMethod> native_methods() {
  return kMethods;
}

}  // namespace tarn::sdk_extern
