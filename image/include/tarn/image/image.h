#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarn::image {

// Anything wrong with a module image: what, and at which byte offset of the image. For a
// truncation the offset is where the missing structure would start, which may lie past the
// end of the image.
struct ImageError {
  enum class Code {
    truncated,          // a structure runs past the end of its block
    not_pe,             // DOS or PE signature, optional header
    bad_section,        // section table, RVA mapping
    no_cli_header,      // no or bad CLI header
    bad_metadata_root,  // signature, version string, stream headers
    bad_stream,         // a stream outside the root, duplicate or missing stream
    bad_tables,         // table header, row counts, sizes
    bad_reference,      // a heap index, table index or coded index out of range
    no_assembly,        // the image has no assembly record
  };
  Code code;
  std::uint64_t offset;
  std::string message;
};

struct AssemblyIdentity {
  std::string name;
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
  std::string culture;
};

// Rules that only an image about to be loaded needs.
struct LoadRules {
  // Refuse a platform call whose parameter is passed by reference and marshalled as lpstruct:
  // the run time's marshaller asserts, ending the process, when it builds the call for its
  // first caller. Mono's own class library holds one such call (in System.Windows.Forms) that
  // is never made on this platform, so a plain check of an image lets it through.
  bool platform_calls_marshal = false;
};

// The rules the run time checks every module with before it loads it.
inline constexpr LoadRules kRunTimeLoadRules{.platform_calls_marshal = true};

// Walks the whole image with bounds-checked reads: PE/COFF headers and section table, the
// CLI header, the metadata root and stream headers, every table's row count and size, and in
// every row every heap index and coded index; then every signature, every method body (header,
// IL opcodes and tokens, branches, exception clauses), the entry point, embedded resources and
// field data. Time and memory stay linear in the image size. Only an image that passes may
// reach Mono. What is not checked: whether IL is verifiable (stack shapes, types) and whether
// generic parameters in signatures fit their context.
std::variant<AssemblyIdentity, ImageError> validate_image(std::span<const std::byte> image,
                                                          const LoadRules& rules = {}) noexcept;

// The assembly record of an image, read through its headers, table stream and heaps only,
// every read bounds-checked: the cheap part of validate_image, for an image that this build's
// check is known to have passed already (see module_verdicts.h). It checks nothing else, so it
// is no substitute for validate_image on bytes of unknown standing.
std::variant<AssemblyIdentity, ImageError> read_assembly_identity(
    std::span<const std::byte> image) noexcept;

// Names this build's check: a digest of the validator's source, made when it is built. Any
// change to the rules, however small, gives a new name, so a record that an image passed one
// build's check never stands for another's.
std::string_view check_id() noexcept;

}  // namespace tarn::image
