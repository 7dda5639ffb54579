#include "tarn/crash_report_extern/crash_report_extern.h"

#include <array>
#include <cstdint>

namespace tarn::crash_report_extern {

namespace {

using runtime::Bool;
using runtime::StringRef;

// No crash-reporting client stands behind these on this platform: each returns at once, reads
// none of its arguments, keeps nothing and, whatever `quit` says, lets the app go on.
void BuglyInit(StringRef /*appId*/, Bool /*debug*/, std::int32_t /*level*/) noexcept {}
void BuglySetUserId(StringRef /*userId*/) noexcept {}
void BuglySetTag(std::int32_t /*tag*/) noexcept {}
void BuglySetKeyValue(StringRef /*key*/, StringRef /*value*/) noexcept {}
void BuglyReportException(std::int32_t /*type*/, StringRef /*name*/, StringRef /*reason*/,
                          StringRef /*stackTrace*/, StringRef /*extras*/, Bool /*quit*/) noexcept {}
void BuglyDefaultConfig(StringRef /*channel*/, StringRef /*version*/, StringRef /*user*/,
                        StringRef /*deviceId*/) noexcept {}
void BuglyLogMessage(std::int32_t /*level*/, StringRef /*tag*/, StringRef /*log*/) noexcept {}
void BuglyConfigCrashReporterType(std::int32_t /*type*/) noexcept {}
void BuglySetExtraConfig(StringRef /*key*/, StringRef /*value*/) noexcept {}

template <typename Function>
const void* entry(Function* function) {
  return reinterpret_cast<const void*>(function);
}

const std::array<runtime::NativeMethod, 9> kMethods{{
    {"Tarn.Crash_report.Extern::BuglyInit", entry(&BuglyInit)},
    {"Tarn.Crash_report.Extern::BuglySetUserId", entry(&BuglySetUserId)},
    {"Tarn.Crash_report.Extern::BuglySetTag", entry(&BuglySetTag)},
    {"Tarn.Crash_report.Extern::BuglySetKeyValue", entry(&BuglySetKeyValue)},
    {"Tarn.Crash_report.Extern::BuglyReportException", entry(&BuglyReportException)},
    {"Tarn.Crash_report.Extern::BuglyDefaultConfig", entry(&BuglyDefaultConfig)},
    {"Tarn.Crash_report.Extern::BuglyLogMessage", entry(&BuglyLogMessage)},
    {"Tarn.Crash_report.Extern::BuglyConfigCrashReporterType",
     entry(&BuglyConfigCrashReporterType)},
    {"Tarn.Crash_report.Extern::BuglySetExtraConfig", entry(&BuglySetExtraConfig)},
}};

}  // namespace

std::span<const runtime::NativeMethod> native_methods() {
  return kMethods;
}

}  // namespace tarn::crash_report_extern
