#include "kept_copy.h"

#include <string>

#include "boot_aot_path.h"
#include "signed_file.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/files/file_error.h"
#include "tarn/files/file_tree.h"
#include "write_root.h"

namespace tarn::boot {

void keep_code_copy(const engine::Text& file, std::span<const std::byte> code,
                    std::span<const std::byte> signature) {
  const WriteRoot root = BootAotPath::Root();
  const std::optional<std::string> below = root.relative(file);
  if (!below) {
    throw engine::IoFault("cannot keep " + engine::to_utf8(BootAotPath::GetWritePath(file)) +
                          ": it is not a file beneath the write root");
  }
  const std::string& relative = *below;
  const std::string signature_relative = relative + engine::to_utf8(kSignatureSuffix);
  // A replaced copy keeps its permissions; a new one gets what the umask leaves of 0666.
  const files::WriteOptions options{.mode = 0666, .mode_rule = files::ModeRule::keep};
  try {
    const files::FileTree& data = root.data();
    data.write_atomic(signature_relative, signature, options);
    try {
      data.write_atomic(relative, code, options);
    } catch (const files::FileError&) {
      try {
        data.remove_entry(signature_relative);
      } catch (const files::FileError&) {
        // The module's own failure is the one to report.
      }
      throw;
    }
  } catch (const files::FileError& error) {
    throw engine::IoFault(error.what());
  }
}

}  // namespace tarn::boot
