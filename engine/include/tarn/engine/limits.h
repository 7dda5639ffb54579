#pragma once

#include <cstdint>

// How large each kind of outside data may be. A small archive can declare, or inflate to,
// any size, and a file can be sparse: each cap is checked against the declared size (an
// entry's directory record, a file's size) before anything is read or inflated, so an entry
// over its cap is refused at the cost of reading its record, and memory never follows it.
namespace tarn::engine::limits {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Any entry of a bundle, whatever it holds.
inline constexpr std::uint64_t kBundleEntry = 1024 * kMiB;
// One code module image (a bundle entry or a loose module file).
inline constexpr std::uint64_t kModuleImage = 256 * kMiB;
// The module manifest: one entry name per line.
inline constexpr std::uint64_t kManifest = 1 * kMiB;
// The package's app.json.
inline constexpr std::uint64_t kPackageManifest = 1 * kMiB;
// A scene's text, in the package or in a bundle.
inline constexpr std::uint64_t kSceneText = 16 * kMiB;
// A built-in text resource of the package.
inline constexpr std::uint64_t kResource = 16 * kMiB;

}  // namespace tarn::engine::limits
