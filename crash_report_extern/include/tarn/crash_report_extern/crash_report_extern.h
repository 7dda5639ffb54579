#pragma once

#include <span>

#include "tarn/runtime/host.h"

namespace tarn::crash_report_extern {

// The native implementations of Tarn.Crash_report.Extern (module tarn.crash_report.extern).
std::span<const runtime::NativeMethod> native_methods();

}  // namespace tarn::crash_report_extern
