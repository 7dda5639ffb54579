#pragma once

namespace tarn::tools::cli {

// The version tarn-bundle reports, the project's (set by the build).
inline constexpr const char* kToolVersion = TARN_BUNDLE_VERSION;

}  // namespace tarn::tools::cli
