// A code bundle signed entry by entry, attacked as a writer of the app's storage would: every
// entry read after the check is compared with the signed index, and anything in the archive's
// directory that the index does not say is refused before an entry is read.
#include "signed_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bundle_unload_guard.h"
#include "engine_on_temp_dir.h"
#include "signed_file.h"
#include "tarn/engine/bundle.h"
#include "tarn/signing/entry_index.h"
#include "tarn/signing/release_statement.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"
#include "test_publisher.h"

namespace tarn::boot {
namespace {

namespace stdfs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using testing::EngineOnTempDir;
using testing::TestPublisher;

using Entries = std::vector<std::pair<std::string, std::string>>;

// The span borrows the characters and copies nothing, so the text must outlive every use of it.
std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Size and digest both come from the data given, so the result always describes that data
// truthfully. A test that wants a lying index changes the returned record afterwards.
signing::IndexedEntry indexed(const std::string& name, std::string_view data) {
  return {name, data.size(), signing::digest(bytes_of(data))};
}

// Entries are stored uncompressed, so their text and names stand in the archive as plain bytes.
// The tests depend on that when they search the file for a word and overwrite it.
void write_bundle(const stdfs::path& file, const Entries& entries) {
  std::vector<tools::BundleEntry> out;
  for (const auto& [name, data] : entries) {
    const std::span<const std::byte> bytes = bytes_of(data);
    out.emplace_back(name, std::vector<std::byte>(bytes.begin(), bytes.end()));
  }
  tools::write_bundle(file, out, tools::Compression::store);
}

// Writes <file>.digests listing `entries` and signs it as the publisher's tools do.
void sign_index(const TestPublisher& publisher, const stdfs::path& file,
                const std::vector<signing::IndexedEntry>& entries, std::uint64_t release = 0) {
  // What gets signed is the digest of the index text, not of the bundle. Changing the bundle
  // afterwards leaves this signature valid, so such a change can be caught only by comparing the
  // archive with the index.
  const std::string index = signing::entry_index_text(entries);
  write_file(file.string() + ".digests", index);
  write_file(file.string() + ".digests.minisig",
             signing::sign(signing::digest(bytes_of(index)), publisher.secret_key(),
                           signing::release_statement_text("", release)));
}

// Position and wording both matter to the tests: Main.dll is element 1, its data is exactly 20
// bytes long, and the word "signed" in it is the one that gets overwritten.
const Entries kEntries = {{"files", "Main.dll\n"}, {"Main.dll", "module bytes, signed"}};

// Keeps the order of the entries, so element 1 of the result is Main.dll when built from kEntries.
std::vector<signing::IndexedEntry> index_of(const Entries& entries) {
  std::vector<signing::IndexedEntry> out;
  for (const auto& [name, data] : entries) out.push_back(indexed(name, data));
  return out;
}

// The temporary engine is declared first because the file's path is taken from its data directory
// during construction. The public key is written in the constructor, so it is in place before a
// test can call check().
struct Fixture {
  EngineOnTempDir env;
  TestPublisher publisher;
  stdfs::path file;
  Fixture() : file(env.data_dir() / "code.bundle") {
    env.write_resource("CodeSigningKey", publisher.public_key_text());
  }
  CheckedCode check() { return check_write_root_code(u"code.bundle", CodeFile::bundle); }
};

// Whatever becomes of the file after its index verified, in place or by a rename over it, an
// entry read from the open bundle is either the signed one or is refused.
TEST(EntryIndex, RewritesAfterTheCheckLoadOnlySignedBytes) {
  // Each pass builds a new fixture, since the previous one's file has been overwritten or
  // replaced.
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "renamed over");
    Fixture f;
    write_bundle(f.file, kEntries);
    sign_index(f.publisher, f.file, index_of(kEntries));
    CheckedCode code = f.check();
    ASSERT_EQ(code.verdict, CodeVerdict::usable) << code.reason;
    ASSERT_TRUE(code.bundle && code.entries);
    EXPECT_TRUE(code.bytes.empty()) << "an entry-indexed bundle is not held whole";

    // The same layout with other bytes of the same size: only a digest can tell.
    std::string other = read_file(f.file);
    // "forged" is as long as "signed", so no offset or size in the archive moves. The CRC recorded
    // for the entry is left as it was and no longer fits the data.
    other.replace(other.find("signed"), 6, "forged");
    if (in_place) {
      // Opened without O_TRUNC and written from offset 0, so the same file changes under the
      // bundle that already has it open.
      const int fd = ::open(f.file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
      ::close(fd);
    } else {
      // The other archive is completed under its own name first. The rename then gives the path a
      // different file, while the descriptor held by the open bundle still refers to the old one.
      write_file(f.env.data_dir() / "other.bundle", other);
      stdfs::rename(f.env.data_dir() / "other.bundle", f.file);
    }
    const auto module = code.bundle->load_text(engine::TextView(u"Main.dll"));
    ASSERT_TRUE(module);
    const bool vouched = code.entries->vouch(u"Main.dll", module->bytes(), 1 << 20);
    // Renamed over, the open bundle still reads the file that verified; rewritten in place,
    // the read fails its CRC or its digest, and is refused either way.
    EXPECT_EQ(vouched, !in_place);
    // The refusal is expected only after a failed vouch, so for the renamed file it must still be
    // empty.
    EXPECT_EQ(code.entries->refusal().has_value(), in_place);
    if (in_place) {
      EXPECT_NE(code.entries->refusal()->find("\"Main.dll\""), std::string::npos);
    }
    // And the gate the check threads run says the same of the bytes read.
    if (module->bytes()) {
      EXPECT_EQ(code.entries->gate(u"Main.dll")(*module->bytes()), !in_place);
    }
  }
}

// One way of arranging the files on disk, with the verdict and reason the check must give for it.
struct AttackCase {
  const char* label;
  // Arranges the bundle, its index and its signature (everything signed with `publisher`).
  std::function<void(Fixture&)> arrange;
  CodeVerdict verdict;
  // Searched for as a part of the reason. The empty string is found in any text, so the usable
  // cases put no condition on it.
  const char* reason;
};

// GoogleTest picks this overload up by argument-dependent lookup and prints the label instead of
// the raw bytes of the struct.
void PrintTo(const AttackCase& c, std::ostream* os) {
  *os << c.label;
}

class EntryIndexAttack : public ::testing::TestWithParam<AttackCase> {};

// The arrangement has to be finished before check() runs, since the bundle, index and signature
// are judged there. No entry is loaded here, so a refusal cannot have come from reading one
// through the returned bundle.
TEST_P(EntryIndexAttack, IsJudgedBeforeAnEntryIsRead) {
  Fixture f;
  GetParam().arrange(f);
  const CheckedCode code = f.check();
  EXPECT_EQ(code.verdict, GetParam().verdict) << code.reason;
  EXPECT_NE(code.reason.find(GetParam().reason), std::string::npos) << code.reason;
  // A bundle not used is left open nowhere.
  if (code.verdict != CodeVerdict::usable) {
    EXPECT_FALSE(code.bundle);
    // Asks each listed bundle whether it is open instead of requiring an empty list, so a closed
    // bundle that is still listed does not fail the test.
    for (const auto& open : engine::Bundle::all_open()) EXPECT_FALSE(open->is_open());
  }
}

// Takes the archive's entries and the index's entries separately so that a case can make them
// disagree. The index is signed correctly either way, which leaves the disagreement as the only
// thing to refuse.
void signed_as(Fixture& f, const Entries& archive, const Entries& index) {
  write_bundle(f.file, archive);
  sign_index(f.publisher, f.file, index_of(index));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryIndexAttack,
    ::testing::Values(
        AttackCase{"signed", [](Fixture& f) { signed_as(f, kEntries, kEntries); },
                   CodeVerdict::usable, ""},
        AttackCase{"an_extra_entry",
                   [](Fixture& f) {
                     // The archive gets three entries and the index lists two of them, so the
                     // signature and both listed entries are in order and only Extra.dll is
                     // unaccounted for.
                     Entries more = kEntries;
                     more.emplace_back("Extra.dll", "unsigned code");
                     signed_as(f, more, kEntries);
                   },
                   CodeVerdict::refused, "its entry \"Extra.dll\" is not in its entry index"},
        AttackCase{"a_missing_entry", [](Fixture& f) { signed_as(f, {kEntries[0]}, kEntries); },
                   CodeVerdict::refused, "lists \"Main.dll\", which it does not hold"},
        AttackCase{"a_duplicate_entry",
                   [](Fixture& f) {
                     // The writer never names an entry twice: a name of the same length is
                     // renamed in the archive's bytes (its local header and its directory).
                     Entries twice = kEntries;
                     // "Main.dlX" and "Main.dll" are both eight characters, so the later renaming
                     // shifts nothing in the archive.
                     twice.emplace_back("Main.dlX", "unsigned code");
                     signed_as(f, twice, kEntries);
                     std::string bytes = read_file(f.file);
                     // Each round changes the last letter, at offset 7, so the next search from
                     // the start no longer finds that place. The loop ends once no "Main.dlX"
                     // remains.
                     for (std::size_t at; (at = bytes.find("Main.dlX")) != std::string::npos;) {
                       bytes[at + 7] = 'l';
                     }
                     write_file(f.file, bytes);
                   },
                   CodeVerdict::refused, "holds the entry \"Main.dll\" twice"},
        AttackCase{"a_size_the_index_does_not_give",
                   [](Fixture& f) {
                     write_bundle(f.file, kEntries);
                     std::vector<signing::IndexedEntry> index = index_of(kEntries);
                     // 1 << 40 is 1099511627776, the number expected in the reason, while the
                     // archive truthfully gives 20. The index is signed after this change, so its
                     // signature holds.
                     index[1].size = std::uint64_t{1} << 40;
                     sign_index(f.publisher, f.file, index);
                   },
                   CodeVerdict::refused, "and its entry index gives 1099511627776"},
        AttackCase{"a_zip_header_that_lies_about_its_size",
                   [](Fixture& f) {
                     signed_as(f, kEntries, kEntries);
                     // The uncompressed size in Main.dll's local header (at 22) and its
                     // directory record (at 24), a byte larger.
                     std::string bytes = read_file(f.file);
                     // Both offsets count from the start of a record's signature: the size field
                     // first, then the entry's name.
                     struct Header {
                       std::string signature;
                       std::size_t size_at, name_at;
                     };
                     for (const Header& header : {Header{std::string("PK\x03\x04", 4), 22, 30},
                                                  Header{std::string("PK\x01\x02", 4), 24, 46}}) {
                       std::size_t record = bytes.find(header.signature);
                       // The first record found may belong to "files". The name is compared at its
                       // fixed offset, and on a mismatch the search resumes just past the four
                       // signature bytes.
                       while (bytes.compare(record + header.name_at, 8, "Main.dll") != 0) {
                         record = bytes.find(header.signature, record + 4);
                       }
                       // Zip sizes are little-endian, so this is the lowest byte: 20 becomes 21
                       // with no carry. Both records are changed alike, so they agree with each
                       // other and differ only from the index.
                       bytes[record + header.size_at] += 1;
                     }
                     write_file(f.file, bytes);
                   },
                   CodeVerdict::refused, "declares 21 bytes, and its entry index gives 20"},
        AttackCase{"a_tampered_index",
                   [](Fixture& f) {
                     signed_as(f, kEntries, kEntries);
                     std::string index = read_file(f.file.string() + ".digests");
                     // The two spaces before the name end the preceding field, so this flips the
                     // lowest bit of that field's last character. The text keeps its length, but
                     // the signature was made over the old text.
                     index[index.find("  Main.dll") - 1] ^= 1;
                     write_file(f.file.string() + ".digests", index);
                   },
                   CodeVerdict::refused, "its entry index: its signature does not verify"},
        AttackCase{"an_index_without_a_signature",
                   [](Fixture& f) {
                     signed_as(f, kEntries, kEntries);
                     stdfs::remove(f.file.string() + ".digests.minisig");
                   },
                   CodeVerdict::refused, "its entry index: it has no signature"},
        AttackCase{"an_index_that_is_a_link",
                   [](Fixture& f) {
                     // The link leads to the very index that was signed, and the signature stays
                     // beside it, so nothing but the link itself is left to object to.
                     signed_as(f, kEntries, kEntries);
                     const stdfs::path index = f.file.string() + ".digests";
                     stdfs::rename(index, f.env.data_dir() / "elsewhere");
                     stdfs::create_symlink(f.env.data_dir() / "elsewhere", index);
                   },
                   CodeVerdict::refused, "its entry index"},
        AttackCase{"an_index_of_another_format",
                   [](Fixture& f) {
                     // This text carries a valid signature from the right key, so the check gets
                     // past the signature and has to refuse the format.
                     write_bundle(f.file, kEntries);
                     const std::string text = "not an index\n";
                     write_file(f.file.string() + ".digests", text);
                     write_file(
                         f.file.string() + ".digests.minisig",
                         signing::sign(signing::digest(bytes_of(text)), f.publisher.secret_key(),
                                       signing::release_statement_text("", 0)));
                   },
                   CodeVerdict::refused, "its entry index is not one"},
        AttackCase{"not_a_bundle_at_all",
                   [](Fixture& f) {
                     // The index and its signature are in order here; the file they describe is no
                     // archive.
                     write_file(f.file, "TRN1 not an archive");
                     sign_index(f.publisher, f.file, index_of(kEntries));
                   },
                   CodeVerdict::refused, "not the code bundle its entry index lists"},
        AttackCase{"a_bad_index_beside_a_good_whole_file_signature",
                   [](Fixture& f) {
                     // The index omits Main.dll and would be refused alone, as in the extra entry
                     // case. The signature over the whole file is enough to make the bundle
                     // usable.
                     signed_as(f, kEntries, {kEntries[0]});
                     f.publisher.sign(f.file);
                   },
                   CodeVerdict::usable, ""},
        AttackCase{"an_index_for_another_app_version",
                   [](Fixture& f) {
                     // Only the version in the signed statement differs from the good case. The
                     // key and digest match, so the verdict is stale and not refused.
                     write_bundle(f.file, kEntries);
                     const std::string index = signing::entry_index_text(index_of(kEntries));
                     write_file(f.file.string() + ".digests", index);
                     write_file(
                         f.file.string() + ".digests.minisig",
                         signing::sign(signing::digest(bytes_of(index)), f.publisher.secret_key(),
                                       signing::release_statement_text("0.9", 0)));
                   },
                   CodeVerdict::stale, "signed for app version \"0.9\""}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace tarn::boot
