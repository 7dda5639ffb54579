#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tarn/image/metadata.h"

namespace tarn::tools {

// The code bundle's naming convention, the sample's: the boot scene's dllName names the
// manifest entry, and a module whose assembly is NAME is the entry NAME.dll.bytes.
inline constexpr const char* kDefaultManifestName = "ModuleList";
inline constexpr const char* kDefaultEntrySuffix = ".dll.bytes";

// Where the modules a code set may reference live beside the set itself.
struct CodeSetContext {
  // The package's own modules (its managed/ folder): every NAME.dll in them, by file name.
  std::vector<std::filesystem::path> managed_dirs;
  // The class library (Mono's 4.5 profile and its Facades/): references into it are only
  // checked to exist, by file name.
  std::filesystem::path class_library;
};

// One module of the set as it was read: the bytes checked are the bytes to pack.
struct CodeModule {
  std::filesystem::path file;
  std::vector<std::byte> bytes;
  image::ModuleMetadata metadata;
};

// The outcome of checking a set: the load order (indexes into `modules`, each module after
// every module of the set it references) when `faults` is empty, else every fault found.
struct CodeSetPlan {
  std::vector<CodeModule> modules;  // in the order given
  std::vector<std::size_t> order;
  std::vector<std::string> faults;  // one line each: the module, what refers, what is missing
  // Assemblies referenced that nothing given holds (each is a fault too).
  std::set<std::string> missing_assemblies;
};

// Reads every module and checks the set as a whole:
// - each file holds a module that passes the image check, named as its file (NAME.dll);
// - no two modules share a name;
// - each assembly reference resolves to a module of the set, of a managed folder, or of the
//   class library;
// - each type and member that a module takes from a module of the set or of a managed folder
//   exists there (a member on the type or a base type of it) with the same signature, types
//   compared by their names, an assembly of the class library standing for any of it;
// - the references among the set's modules have no cycle.
// The order keeps the given order wherever references leave it free. Raises Fault only when
// the class library folder is missing; everything wrong with the modules is a fault line.
CodeSetPlan plan_code_set(const std::vector<std::filesystem::path>& files,
                          const CodeSetContext& context);

// The class library folder this machine's Mono has: `given` when not empty, else the folder
// found at build time, else the one beside the mcs on PATH. Raises Fault when none holds
// mscorlib.dll.
std::filesystem::path find_class_library(const std::filesystem::path& given);

}  // namespace tarn::tools
