#include <algorithm>
#include <array>
#include <vector>

#include "bounded_reader.h"
#include "cli_directories.h"
#include "cli_header.h"
#include "custom_attributes.h"
#include "definition_rules.h"
#include "heaps.h"
#include "image_error.h"
#include "marshal_rules.h"
#include "metadata_root.h"
#include "method_bodies.h"
#include "name_rules.h"
#include "parallel_jobs.h"
#include "pe_headers.h"
#include "signature_rules_walk.h"
#include "signatures.h"
#include "structure_check.h"
#include "table_layout.h"
#include "table_rows.h"
#include "table_rules.h"
#include "tarn/image/image.h"
#include "tarn/image/validate_threads.h"
#include "type_cycles.h"
#include "type_rules.h"

namespace tarn::image {

namespace {

using namespace image;

// Column numbers of the Assembly table's schema.
constexpr std::uint8_t assembly_major = 1;
constexpr std::uint8_t assembly_name = 7;
constexpr std::uint8_t assembly_culture = 8;

Status check_record_counts(const Tables& tables) {
  const std::uint64_t stream = tables.blocks[table::module].base();
  // The run time reads only the first Module row; further rows are never looked at.
  if (tables.layout.rows(table::module) == 0) {
    return bad_tables(stream, "the Module table is empty");
  }
  const std::uint32_t assemblies = tables.layout.rows(table::assembly);
  if (assemblies == 0) return no_assembly(tables.blocks[table::assembly].base());
  if (assemblies > 1) {
    return bad_tables(tables.blocks[table::assembly].base(),
                      "the image has " + std::to_string(assemblies) + " assembly records");
  }
  return {};
}

Result<AssemblyIdentity> read_identity(const Tables& tables, const Heaps& heaps) {
  AssemblyIdentity identity;
  std::array<std::uint16_t*, 4> version = {&identity.major, &identity.minor, &identity.build,
                                           &identity.revision};
  for (std::uint8_t i = 0; i < version.size(); ++i) {
    TARN_TRY_ASSIGN(const auto part, read_cell(tables, table::assembly, 1,
                                               static_cast<std::uint8_t>(assembly_major + i)));
    *version[i] = static_cast<std::uint16_t>(part);
  }
  TARN_TRY_ASSIGN(const auto name, read_cell(tables, table::assembly, 1, assembly_name));
  TARN_TRY_ASSIGN(const auto culture, read_cell(tables, table::assembly, 1, assembly_culture));
  identity.name = heaps.string_at(name);
  identity.culture = heaps.string_at(culture);
  if (identity.name.empty()) {
    return bad_reference(cell_offset(tables, table::assembly, 1, assembly_name),
                         "the assembly record has an empty name");
  }
  return identity;
}

// The checks that rely on every row and signature having been walked (row ids in range,
// blobs decodable), so they run after those walks, never beside them; in this order on one
// thread, as jobs of their own on several. A new check of this kind goes in this list, and
// both ways run it.
struct WalkedRowContext {
  const LoadRules& rules;
  // The signature rules walk passed: the definition check's signature part holds.
  bool definition_signatures_hold = false;
};
using WalkedRowRule = Status (*)(const Tables&, const Heaps&, const WalkedRowContext&);
constexpr WalkedRowRule walked_row_rules[] = {
    [](const Tables& t, const Heaps& h, const WalkedRowContext&) { return check_names(t, h); },
    [](const Tables& t, const Heaps& h, const WalkedRowContext&) {
      return check_type_cycles(t, h);
    },
    [](const Tables& t, const Heaps& h, const WalkedRowContext& c) {
      return check_definitions(t, h, c.definition_signatures_hold);
    },
    [](const Tables& t, const Heaps& h, const WalkedRowContext&) {
      return check_custom_attributes(t, h);
    },
    [](const Tables& t, const Heaps& h, const WalkedRowContext& c) {
      return check_marshalling(t, h, c.rules.platform_calls_marshal);
    },
    [](const Tables& t, const Heaps& h, const WalkedRowContext&) { return check_type_rules(t, h); },
};

Status check_rules_on_walked_rows(const Tables& tables, const Heaps& heaps,
                                  const WalkedRowContext& context) {
  for (const WalkedRowRule rule : walked_row_rules) TARN_TRY(rule(tables, heaps, context));
  return {};
}

// Whether every check of walked_row_rules passes, each run as a job.
bool walked_row_rules_pass(const Tables& tables, const Heaps& heaps,
                           const WalkedRowContext& context, unsigned threads) {
  std::array<std::uint8_t, std::size(walked_row_rules)> passed{};
  run_jobs(passed.size(), threads, [&](std::size_t job) {
    try {
      passed[job] = walked_row_rules[job](tables, heaps, context) ? 1 : 0;
    } catch (...) {
      // A failure all the same: the caller runs the checks again in order.
    }
  });
  return std::all_of(passed.begin(), passed.end(), [](std::uint8_t p) { return p != 0; });
}

// Images smaller than this are checked on the calling thread alone: starting threads would
// cost more than they save.
constexpr std::uint64_t parallel_from = 256 * 1024;

// Whether every check after the headers passes, with the checks run as independent jobs on a
// few threads: the rows of each table, the signatures, the method bodies in parts, the table
// rules and the directories. Each job is a pure function of the bytes, safe to run on rows
// not yet walked (every read is bounds-checked), and the parts of the body walk together
// must stay inside its budget. Only a pass is taken from here: on any failure the serial walk
// runs again and reports the first failure in its own order, so the verdict and the message
// are the ones a single thread gives.
bool parallel_checks_pass(const PeHeaders& pe, const CliHeader& cli, const Tables& tables,
                          const Heaps& heaps, std::uint64_t image_size, unsigned threads,
                          bool walk_stacks) {
  const std::uint32_t methods = tables.layout.rows(table::method_def);
  // Parts of the body walk: a few per thread, so that uneven bodies even out.
  const std::uint32_t parts = std::min<std::uint32_t>(methods, 6 * threads);
  MemberKinds kinds(tables.layout);
  struct Part {
    std::uint32_t first = 0, last = 0;
    std::uint64_t spent = 0;
  };
  std::vector<Part> bodies(parts);
  for (std::uint32_t i = 0; i < parts; ++i) {
    bodies[i].first = 1 + static_cast<std::uint32_t>(std::uint64_t{methods} * i / parts);
    bodies[i].last = 1 + static_cast<std::uint32_t>(std::uint64_t{methods} * (i + 1) / parts);
  }
  // Jobs, longest first: the signature columns, the body parts, then each table's rows and
  // the rest.
  std::array<std::uint64_t, signature_column_count> parsed{};
  const std::size_t first_body = signature_column_count;
  const std::size_t first_table = first_body + parts;
  const std::size_t rules = first_table + table::count;
  const std::size_t directories = rules + 1;
  const std::size_t jobs = directories + 1;
  std::vector<std::uint8_t> passed(jobs, 0);
  run_jobs(jobs, threads, [&](std::size_t job) {
    try {
      Status status;
      if (job < first_body) {
        status = check_signature_column(tables, heaps, job, kinds, parsed[job]);
      } else if (job < first_table) {
        Part& part = bodies[job - first_body];
        status = check_method_body_rows(tables, heaps, pe.sections, image_size, part.first,
                                        part.last, kinds, part.spent, walk_stacks);
      } else if (job < rules) {
        status = check_table_rows(tables, heaps, static_cast<std::uint8_t>(job - first_table));
      } else if (job == rules) {
        status = check_table_rules(tables);
      } else {
        status = check_cli_directories(cli, pe.sections, tables, heaps);
      }
      passed[job] = status ? 1 : 0;
    } catch (...) {
      // Out of memory for a message: a failure all the same, found again by the serial walk.
    }
  });
  std::uint64_t spent = 0;
  for (const Part& part : bodies) spent += part.spent;
  std::uint64_t parsed_total = 0;
  for (const std::uint64_t p : parsed) parsed_total += p;
  return std::all_of(passed.begin(), passed.end(), [](std::uint8_t p) { return p != 0; }) &&
         spent <= method_body_budget(image_size) && parsed_total <= signature_budget(heaps);
}

// Reads the headers, the table stream and the heaps, and calls `then` with them: every step
// after this one reads the image through what these found.
template <class Then>
Result<AssemblyIdentity> with_headers(std::span<const std::byte> bytes, Then then) {
  const BoundedReader file(bytes, 0, "image");
  TARN_TRY_ASSIGN(const auto pe, read_pe_headers(file));
  TARN_TRY_ASSIGN(const auto cli, read_cli_header(pe.sections, pe.cli_header));
  if (cli.metadata.size == 0) {
    return bad_metadata_root(cli.metadata.offset, "the CLI header's metadata directory is empty");
  }
  TARN_TRY_ASSIGN(const auto root, pe.sections.map(cli.metadata.rva, cli.metadata.size, "metadata",
                                                   cli.metadata.offset));
  TARN_TRY_ASSIGN(const auto streams, read_metadata_root(root));
  TARN_TRY_ASSIGN(const auto tables, read_table_stream(streams.tables));
  TARN_TRY_ASSIGN(const auto heaps, Heaps::read(streams));
  TARN_TRY(check_record_counts(tables));
  return then(pe, cli, tables, heaps);
}

Result<AssemblyIdentity> validate(std::span<const std::byte> bytes, const LoadRules& rules,
                                  unsigned threads, bool walk_stacks) {
  return with_headers(
      bytes,
      [&](const PeHeaders& pe, const CliHeader& cli, const Tables& tables,
          const Heaps& heaps) -> Result<AssemblyIdentity> {
        if (threads > 1 && bytes.size() >= parallel_from &&
            parallel_checks_pass(pe, cli, tables, heaps, bytes.size(), threads, walk_stacks)) {
          // The rows, signatures, table rules, bodies and directories pass: the
          // checks that need the rows and signatures walked first may run now,
          // again as jobs. On a failure they run once more in their order, for the
          // first failure a single thread would report.
          const WalkedRowContext context{rules};
          if (!walked_row_rules_pass(tables, heaps, context, threads)) {
            TARN_TRY(check_rules_on_walked_rows(tables, heaps, context));
          }
          return read_identity(tables, heaps);
        }
        TARN_TRY(check_rows(tables, heaps));
        MemberKinds kinds(tables.layout);
        // One walk for the signature check and the definition check's signature part; where
        // it does not pass, each runs in its place and gives its own outcome.
        const WalkedRowContext context{rules, signature_rules_walk_passes(tables, heaps, kinds)};
        if (!context.definition_signatures_hold) TARN_TRY(check_signatures(tables, heaps, kinds));
        TARN_TRY(check_table_rules(tables));
        TARN_TRY(check_rules_on_walked_rows(tables, heaps, context));
        TARN_TRY(check_method_bodies(tables, heaps, pe.sections, bytes.size(), kinds, walk_stacks));
        TARN_TRY(check_cli_directories(cli, pe.sections, tables, heaps));
        return read_identity(tables, heaps);
      });
}

}  // namespace

std::variant<AssemblyIdentity, ImageError> validate_image_on_threads(
    std::span<const std::byte> image, unsigned threads, const LoadRules& rules) noexcept {
  auto result = validate(image, rules, threads, true);
  if (!result) return std::move(result).error();
  return std::move(result).value();
}

std::variant<AssemblyIdentity, ImageError> validate_image_structure(
    std::span<const std::byte> image, unsigned threads) noexcept {
  auto result = validate(image, LoadRules{}, threads, false);
  if (!result) return std::move(result).error();
  return std::move(result).value();
}

std::variant<AssemblyIdentity, ImageError> validate_image(std::span<const std::byte> image,
                                                          const LoadRules& rules) noexcept {
  return validate_image_on_threads(image, check_threads(), rules);
}

std::variant<AssemblyIdentity, ImageError> read_assembly_identity(
    std::span<const std::byte> image) noexcept {
  auto result =
      with_headers(image, [](const PeHeaders&, const CliHeader&, const Tables& tables,
                             const Heaps& heaps) { return read_identity(tables, heaps); });
  if (!result) return std::move(result).error();
  return std::move(result).value();
}

}  // namespace tarn::image
