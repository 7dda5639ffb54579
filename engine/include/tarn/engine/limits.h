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
// What one scene's text may hold, checked as it is read and before anything is built from it,
// so that a scene within kSceneText costs a bounded amount of memory however it is made:
// nesting of arrays and objects, JSON values of any kind (containers included), members of
// JSON objects, and then the scene's own objects, components and fields (all components and
// all fields of the scene together).
inline constexpr std::uint64_t kSceneDepth = 64;
inline constexpr std::uint64_t kSceneJsonValues = 1'000'000;
inline constexpr std::uint64_t kSceneJsonMembers = 250'000;
inline constexpr std::uint64_t kSceneObjects = 10'000;
inline constexpr std::uint64_t kSceneComponents = 50'000;
inline constexpr std::uint64_t kSceneFields = 100'000;
// A built-in text resource of the package.
inline constexpr std::uint64_t kResource = 16 * kMiB;

}  // namespace tarn::engine::limits
