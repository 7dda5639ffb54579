#include "tarn/tools/code_set.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "tarn/engine/limits.h"
#include "tarn/files/entry.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/tools/fault.h"

namespace tarn::tools {

namespace {

namespace fs = std::filesystem;
using image::MemberKind;
using image::ModuleMetadata;
using image::Signature;
using image::TypeName;

// A module image larger than the engine loads is not a module a device could load.
constexpr std::uint64_t kMaxModuleBytes = engine::limits::kModuleImage;

// Reads a whole regular file; an empty optional and `why` otherwise. Opened without blocking
// and tested through the descriptor, so a FIFO or a device never stalls the read.
std::optional<std::vector<std::byte>> read_module_file(const fs::path& file, std::string& why) {
  try {
    return files::read_file(file, files::Links::follow, kMaxModuleBytes);
  } catch (const files::FileError& error) {
    switch (error.kind()) {
      case files::FileError::Kind::system:
        why = std::strerror(error.error());
        break;
      case files::FileError::Kind::not_regular:
        why = "not a regular file";
        break;
      case files::FileError::Kind::too_large:
        why = "larger than the " + std::to_string(kMaxModuleBytes >> 20) + " MiB a module may have";
        break;
      case files::FileError::Kind::other:
        why = error.what();
        break;
    }
    return std::nullopt;
  }
}

std::string image_error_text(const image::ImageError& error) {
  std::ostringstream text;
  text << error.message << " (at byte 0x" << std::hex << error.offset << ")";
  return text.str();
}

const char* kind_name(MemberKind kind) {
  return kind == MemberKind::method ? "method" : "field";
}

// The modules of the managed folders, read when first asked for.
class ManagedModules {
 public:
  explicit ManagedModules(const std::vector<fs::path>& dirs) {
    for (const fs::path& dir : dirs) {
      std::error_code error;
      for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() != ".dll") continue;
        files_.emplace(path.stem().string(), path);  // the first folder given wins
      }
    }
  }

  bool has(const std::string& name) const { return files_.count(name) != 0; }
  fs::path file(const std::string& name) const { return files_.at(name); }

  // The module's metadata, or null with `why` when it cannot be read.
  const ModuleMetadata* metadata(const std::string& name, std::string& why) {
    auto [it, fresh] = read_.try_emplace(name);
    if (fresh) {
      std::string problem;
      if (auto bytes = read_module_file(files_.at(name), problem)) {
        auto result = image::read_module_metadata(*bytes);
        if (auto* error = std::get_if<image::ImageError>(&result)) {
          problem = "does not parse: " + image_error_text(*error);
        } else {
          it->second.metadata = std::get<ModuleMetadata>(std::move(result));
          if (it->second.metadata->assembly.name != name) {
            problem = "holds assembly " + it->second.metadata->assembly.name;
            it->second.metadata.reset();
          }
        }
      }
      it->second.why = problem;
    }
    why = it->second.why;
    return it->second.metadata ? &*it->second.metadata : nullptr;
  }

 private:
  struct Read {
    std::optional<ModuleMetadata> metadata;
    std::string why;
  };
  std::map<std::string, fs::path> files_;
  std::map<std::string, Read> read_;
};

// Types by full name and members by name, per module, built when a module is first asked
// about: lookups stay cheap however many references a set makes.
class TypeIndex {
 public:
  const image::TypeDefinition* type(const ModuleMetadata& module, const std::string& full_name) {
    const Entry& entry = of(module);
    const auto it = entry.types.find(full_name);
    return it == entry.types.end() ? nullptr : it->second;
  }
  bool exports(const ModuleMetadata& module, const std::string& full_name) {
    return of(module).exported.count(full_name) != 0;
  }
  // The members of `type` (of `module`) named `name`.
  auto members(const ModuleMetadata& module, const image::TypeDefinition& type,
               const std::string& name) {
    const auto& members = of(module).members.at(&type);
    return members.equal_range(name);
  }

 private:
  struct Entry {
    std::unordered_map<std::string, const image::TypeDefinition*> types;
    std::unordered_set<std::string> exported;
    std::unordered_map<const image::TypeDefinition*,
                       std::unordered_multimap<std::string, const image::MemberDefinition*>>
        members;
  };

  const Entry& of(const ModuleMetadata& module) {
    auto [it, fresh] = entries_.try_emplace(&module);
    if (fresh) {
      for (const image::TypeDefinition& type : module.types) {
        it->second.types.emplace(type.full_name, &type);
        auto& members = it->second.members[&type];
        for (const image::MemberDefinition& member : type.members) {
          members.emplace(member.name, &member);
        }
      }
      it->second.exported.insert(module.exported_types.begin(), module.exported_types.end());
    }
    return it->second;
  }

  std::unordered_map<const ModuleMetadata*, Entry> entries_;
};

// The class library: whether it has an assembly, and (for the members a type of the set
// inherits from it) its modules' metadata, read when first asked for.
class ClassLibrary {
 public:
  ClassLibrary(fs::path dir, TypeIndex& index) : dir_(std::move(dir)), index_(index) {}
  bool has(const std::string& name) const { return !file(name).empty(); }

  // The module that defines `full_name` for a reference through `assembly`: the assembly
  // itself, or the one it forwards the type to (as the facades do, netstandard's to mscorlib,
  // System and System.Core), a few forwards at most; else mscorlib, when it defines the type.
  // Null when none can be read or defines it.
  const ModuleMetadata* defining(const std::string& assembly, const std::string& full_name) {
    std::string name = assembly;
    for (int forwards = 0; forwards < 4; ++forwards) {
      const ModuleMetadata* module = metadata(name);
      if (module == nullptr) break;
      if (index_.type(*module, full_name) != nullptr) return module;
      const auto forward =
          std::find_if(module->forwarded_types.begin(), module->forwarded_types.end(),
                       [&](const TypeName& type) { return type.full_name == full_name; });
      if (forward == module->forwarded_types.end() || forward->assembly == name) break;
      name = forward->assembly;
    }
    const ModuleMetadata* library = metadata("mscorlib");
    return library != nullptr && index_.type(*library, full_name) != nullptr ? library : nullptr;
  }

 private:
  fs::path file(const std::string& name) const {
    for (const fs::path& candidate : {dir_ / (name + ".dll"), dir_ / "Facades" / (name + ".dll")}) {
      if (files::regular_file_present(candidate)) return candidate;
    }
    return {};
  }

  const ModuleMetadata* metadata(const std::string& name) {
    auto [it, fresh] = read_.try_emplace(name);
    if (fresh) {
      std::string why;
      const fs::path path = file(name);
      if (auto bytes = path.empty() ? std::nullopt : read_module_file(path, why)) {
        auto result = image::read_module_metadata(*bytes);
        if (auto* module = std::get_if<ModuleMetadata>(&result)) it->second = std::move(*module);
      }
    }
    return it->second ? &*it->second : nullptr;
  }

  fs::path dir_;
  TypeIndex& index_;
  std::map<std::string, std::optional<ModuleMetadata>> read_;
};

class Checker {
 public:
  Checker(CodeSetPlan& plan, const CodeSetContext& context)
      : plan_(plan), managed_(context.managed_dirs), library_(context.class_library, index_) {}

  void read(const std::vector<fs::path>& files) {
    std::map<std::string, fs::path> first_file;
    for (const fs::path& file : files) {
      std::string why;
      auto bytes = read_module_file(file, why);
      if (!bytes) {
        fault(file.string() + ": cannot be read: " + why);
        continue;
      }
      auto result = image::read_module_metadata(*bytes);
      if (auto* error = std::get_if<image::ImageError>(&result)) {
        fault(file.string() + ": does not parse: " + image_error_text(*error));
        continue;
      }
      CodeModule module{file, std::move(*bytes), std::get<ModuleMetadata>(std::move(result))};
      const std::string& name = module.metadata.assembly.name;
      if (file.filename().string() != name + ".dll") {
        fault(file.string() + ": holds assembly " + name + ", so its file must be named " + name +
              ".dll (the run time finds a module by its assembly name)");
      }
      if (auto [it, fresh] = first_file.emplace(name, file); !fresh) {
        fault(file.string() + ": assembly " + name + " is already in the set, from " +
              it->second.string() + "; one name must mean one module");
        continue;
      }
      if (managed_.has(name)) {
        fault(file.string() + ": assembly " + name + " is also " + managed_.file(name).string() +
              "; one name must mean one module");
      } else if (library_.has(name)) {
        fault(file.string() + ": assembly " + name +
              " is also a module of the class library; one name must mean one module");
      }
      by_name_.emplace(name, plan_.modules.size());
      plan_.modules.push_back(std::move(module));
    }
  }

  void check_links() {
    edges_.assign(plan_.modules.size(), {});
    for (std::size_t i = 0; i < plan_.modules.size(); ++i) {
      const CodeModule& module = plan_.modules[i];
      std::set<std::string> missing;
      for (const image::AssemblyIdentity& ref : module.metadata.assembly_refs) {
        if (ref.name == module.metadata.assembly.name) continue;
        if (auto it = by_name_.find(ref.name); it != by_name_.end()) {
          edges_[i].insert(it->second);
        } else if (!managed_.has(ref.name) && !library_.has(ref.name)) {
          missing.insert(ref.name);
          plan_.missing_assemblies.insert(ref.name);
        }
      }
      if (!missing.empty()) {
        const auto users = users_by_assembly(module);
        for (const std::string& name : missing) {
          const auto it = users.find(name);
          fault(where(module) + ": references assembly " + name +
                (it == users.end() ? std::string() : " (used by " + join(it->second, 5) + ")") +
                ", which is not in the set, in a --managed folder or in the class library");
        }
      }
      check_types(module);
    }
  }

  void order() {
    const std::size_t count = plan_.modules.size();
    // Kahn's algorithm, always taking the earliest given module that is ready.
    std::vector<std::size_t> waiting(count, 0);
    std::vector<std::vector<std::size_t>> users(count);
    for (std::size_t i = 0; i < count; ++i) {
      for (const std::size_t used : edges_[i]) {
        ++waiting[i];
        users[used].push_back(i);
      }
    }
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < count; ++i) {
      if (waiting[i] == 0) ready.push(i);
    }
    while (!ready.empty()) {
      const std::size_t next = ready.top();
      ready.pop();
      plan_.order.push_back(next);
      for (const std::size_t user : users[next]) {
        if (--waiting[user] == 0) ready.push(user);
      }
    }
    if (plan_.order.size() < count) report_cycles(waiting);
  }

 private:
  void fault(std::string text) { plan_.faults.push_back(std::move(text)); }

  static std::string where(const CodeModule& module) {
    return module.metadata.assembly.name + " (" + module.file.string() + ")";
  }

  // For each assembly `module` takes members from, the methods that use them, each once.
  static std::map<std::string, std::vector<std::string>> users_by_assembly(
      const CodeModule& module) {
    std::map<std::string, std::vector<std::string>> users;
    std::set<std::pair<std::string, std::string>> seen;
    for (const image::MemberReference& ref : module.metadata.member_refs) {
      for (const std::string& user : ref.used_by) {
        if (seen.emplace(ref.parent.assembly, user).second) {
          users[ref.parent.assembly].push_back(user);
        }
      }
    }
    return users;
  }

  // The metadata and the description of the module `assembly` names, when it is one whose
  // members are checked (the set's or a managed folder's); null otherwise.
  const ModuleMetadata* target(const std::string& assembly, std::string& description) {
    if (auto it = by_name_.find(assembly); it != by_name_.end()) {
      description = where(plan_.modules[it->second]);
      return &plan_.modules[it->second].metadata;
    }
    if (!managed_.has(assembly)) return nullptr;
    description = assembly + " (" + managed_.file(assembly).string() + ")";
    std::string why;
    const ModuleMetadata* metadata = managed_.metadata(assembly, why);
    if (metadata == nullptr && reported_managed_.insert(assembly).second) {
      fault(description + ": " + why);
    }
    return metadata;
  }

  // A type name as two modules must agree on it: an assembly of the class library stands for
  // all of it, since the class library forwards types among its own assemblies.
  TypeName canonical(const TypeName& name) {
    if (by_name_.count(name.assembly) != 0 || managed_.has(name.assembly)) return name;
    return {std::string(), name.full_name};
  }

  bool same_signature(const Signature& a, const Signature& b) {
    if (a.shape != b.shape || a.types.size() != b.types.size()) return false;
    for (std::size_t i = 0; i < a.types.size(); ++i) {
      if (!(canonical(a.types[i]) == canonical(b.types[i]))) return false;
    }
    return true;
  }

  const image::TypeDefinition* find_type(const ModuleMetadata& module,
                                         const std::string& full_name) {
    return index_.type(module, full_name);
  }

  bool exports(const ModuleMetadata& module, const std::string& full_name) {
    return index_.exports(module, full_name);
  }

  // Whether `type` of `owner`, or a base type of it, has the member. Bases in the class
  // library are looked up there too; one that cannot be read there is taken on trust.
  bool has_member(const ModuleMetadata& owner, const image::TypeDefinition& type,
                  const image::MemberReference& ref) {
    const ModuleMetadata* module = &owner;
    const image::TypeDefinition* current = &type;
    for (int depth = 0; current != nullptr && depth < 64; ++depth) {
      for (auto [it, end] = index_.members(*module, *current, ref.name); it != end; ++it) {
        const image::MemberDefinition& member = *it->second;
        if (member.kind == ref.kind && same_signature(member.signature, ref.signature)) {
          return true;
        }
      }
      if (!current->has_base) return false;
      const TypeName& base = current->base;
      std::string ignored;
      if (base.assembly == module->assembly.name) {
        // A base in the same module.
      } else if (const ModuleMetadata* checked = target(base.assembly, ignored)) {
        module = checked;
      } else if (const ModuleMetadata* library = library_.defining(base.assembly, base.full_name)) {
        module = library;
      } else {
        return true;
      }
      current = find_type(*module, base.full_name);
    }
    return false;
  }

  void check_types(const CodeModule& module) {
    std::set<std::string> missing_types;
    for (const image::MemberReference& ref : module.metadata.member_refs) {
      std::string description;
      const ModuleMetadata* owner = target(ref.parent.assembly, description);
      if (owner == nullptr) continue;
      const std::string users =
          ref.used_by.empty() ? std::string("a reference") : join(ref.used_by);
      const image::TypeDefinition* type = find_type(*owner, ref.parent.full_name);
      if (type == nullptr) {
        if (exports(*owner, ref.parent.full_name)) continue;
        missing_types.insert(ref.parent.assembly + "/" + ref.parent.full_name);
        fault(where(module) + ": " + users + " uses " + kind_name(ref.kind) + " " +
              ref.parent.full_name + "::" + ref.name + ", but " + description + " has no type " +
              ref.parent.full_name);
        continue;
      }
      if (has_member(*owner, *type, ref)) continue;
      // The members it has of that name, in the order the module defines them.
      std::vector<const image::MemberDefinition*> same_name;
      for (auto [it, end] = index_.members(*owner, *type, ref.name); it != end; ++it) {
        same_name.push_back(it->second);
      }
      std::sort(same_name.begin(), same_name.end());
      std::string near;
      for (const image::MemberDefinition* member : same_name) {
        near += (near.empty() ? "; it has " : ", ") + std::string(kind_name(member->kind)) + " " +
                member->signature.to_string();
      }
      fault(where(module) + ": " + users + " uses " + kind_name(ref.kind) + " " +
            ref.parent.full_name + "::" + ref.name + " " + ref.signature.to_string() + ", which " +
            description + " does not have" + near);
    }
    check_instantiations(module);
    for (const TypeName& ref : module.metadata.type_refs) {
      std::string description;
      const ModuleMetadata* owner = target(ref.assembly, description);
      if (owner == nullptr || missing_types.count(ref.assembly + "/" + ref.full_name) != 0) {
        continue;
      }
      if (find_type(*owner, ref.full_name) == nullptr && !exports(*owner, ref.full_name)) {
        fault(where(module) + ": uses type " + ref.full_name + ", but " + description +
              " has no such type");
      }
    }
  }

  // The run time aborts the whole process when it loads an instantiation that gives a generic
  // type another number of arguments than it has parameters (and refuses one of a type with
  // none): refused here, where the type's definition is at hand. Types that do not resolve
  // are the other checks' to report.
  void check_instantiations(const CodeModule& module) {
    for (const image::TypeInstantiation& use : module.metadata.instantiations) {
      std::string description;
      const ModuleMetadata* owner = target(use.type.assembly, description);
      const std::string file = owner == nullptr ? std::string() : " (" + file_of(*owner) + ")";
      if (owner == nullptr) owner = library_.defining(use.type.assembly, use.type.full_name);
      if (owner == nullptr) continue;
      const image::TypeDefinition* type = find_type(*owner, use.type.full_name);
      if (type == nullptr || type->generic_parameters == use.arguments) continue;
      const std::uint32_t wanted = type->generic_parameters;
      fault(where(module) + ": " + (use.used_by.empty() ? "" : join(use.used_by) + " ") +
            "instantiates " + use.type.full_name + " with " +
            count_of(use.arguments, "type argument") + ", but [" + owner->assembly.name + "] " +
            use.type.full_name + file + " has " +
            (wanted == 0 ? std::string("no type parameters") : count_of(wanted, "type parameter")));
    }
  }

  // The file of a module of the set or of a managed folder.
  std::string file_of(const ModuleMetadata& module) const {
    const std::string& name = module.assembly.name;
    if (auto it = by_name_.find(name); it != by_name_.end()) {
      return plan_.modules[it->second].file.string();
    }
    return managed_.file(name).string();
  }

  static std::string count_of(std::uint32_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  }

  // "a, b, c", or with more than `most` names the first ones and "and N more".
  static std::string join(const std::vector<std::string>& names, std::size_t most = 5) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < most; ++i) {
      text += (i == 0 ? "" : ", ") + names[i];
    }
    if (names.size() > most) text += " and " + std::to_string(names.size() - most) + " more";
    return text;
  }

  // "A::M uses B.T::N" for the first method of `module` that uses a member of `assembly`.
  static std::string first_use(const CodeModule& module, const std::string& assembly) {
    for (const image::MemberReference& ref : module.metadata.member_refs) {
      if (ref.parent.assembly == assembly && !ref.used_by.empty()) {
        return ref.used_by.front() + " uses " + ref.parent.full_name + "::" + ref.name;
      }
    }
    return {};
  }

  // Every module left waiting is on a cycle or after one; name each cycle once.
  void report_cycles(const std::vector<std::size_t>& waiting) {
    std::set<std::size_t> reported;
    for (std::size_t start = 0; start < plan_.modules.size(); ++start) {
      if (waiting[start] == 0 || reported.count(start) != 0) continue;
      // Walk waiting modules until one repeats: that stretch is a cycle.
      std::vector<std::size_t> path{start};
      std::map<std::size_t, std::size_t> at{{start, 0}};
      std::size_t current = start;
      for (;;) {
        std::size_t next = current;
        for (const std::size_t used : edges_[current]) {
          if (waiting[used] != 0) {
            next = used;
            break;
          }
        }
        if (next == current && edges_[current].count(current) == 0) break;
        if (auto it = at.find(next); it != at.end()) {
          std::vector<std::size_t> cycle(path.begin() + static_cast<std::ptrdiff_t>(it->second),
                                         path.end());
          bool fresh = false;
          for (const std::size_t m : cycle) fresh |= reported.insert(m).second;
          if (fresh) {
            std::string text = "modules reference each other in a cycle, so none can load first: ";
            for (const std::size_t m : cycle) {
              text += plan_.modules[m].metadata.assembly.name + " -> ";
            }
            text += plan_.modules[cycle.front()].metadata.assembly.name;
            // What makes each step: one use of the next module by the one before.
            for (std::size_t k = 0; k < cycle.size(); ++k) {
              const CodeModule& from = plan_.modules[cycle[k]];
              const CodeModule& to = plan_.modules[cycle[(k + 1) % cycle.size()]];
              if (const std::string use = first_use(from, to.metadata.assembly.name);
                  !use.empty()) {
                text += "; " + use;
              }
            }
            fault(text);
          }
          break;
        }
        at.emplace(next, path.size());
        path.push_back(next);
        current = next;
      }
    }
  }

  CodeSetPlan& plan_;
  TypeIndex index_;  // before library_, which uses it
  ManagedModules managed_;
  ClassLibrary library_;
  std::map<std::string, std::size_t> by_name_;
  std::vector<std::set<std::size_t>> edges_;  // module -> the modules of the set it references
  std::set<std::string> reported_managed_;
};

bool holds_mscorlib(const fs::path& dir) {
  return !dir.empty() && files::regular_file_present(dir / "mscorlib.dll");
}

}  // namespace

CodeSetPlan plan_code_set(const std::vector<fs::path>& files, const CodeSetContext& context) {
  CodeSetPlan plan;
  Checker checker(plan, context);
  checker.read(files);
  checker.check_links();
  checker.order();
  if (!plan.faults.empty()) plan.order.clear();
  return plan;
}

fs::path find_class_library(const fs::path& given) {
  if (!given.empty()) {
    if (!holds_mscorlib(given)) {
      throw Fault("class library " + given.string() + ": holds no mscorlib.dll");
    }
    return given;
  }
#ifdef TARN_CLASS_LIBRARY_DIR
  if (holds_mscorlib(TARN_CLASS_LIBRARY_DIR)) return TARN_CLASS_LIBRARY_DIR;
#endif
  // Beside the compiler: <prefix>/bin/mcs and <prefix>/lib/mono/4.5.
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      std::error_code error;
      const fs::path mcs = fs::path(dir) / "mcs";
      if (dir.empty() || !fs::exists(mcs, error)) continue;
      const fs::path candidate =
          fs::weakly_canonical(mcs, error).parent_path().parent_path() / "lib" / "mono" / "4.5";
      if (holds_mscorlib(candidate)) return candidate;
    }
  }
  throw Fault(
      "the class library (Mono's lib/mono/4.5 with mscorlib.dll) is not found; name it with "
      "--class-library DIR");
}

}  // namespace tarn::tools
