// Bundles: open in place at an offset, look up and read entries, unload. The archives are made
// by the standard `zip` tool (four bytes are then put in front), so these tests also show
// that the engine reads what ordinary tools write.
#include "tarn/engine/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarn/engine/fault.h"
#include "tarn/engine/text.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::engine {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_process;
using test_support::TempDir;
using test_support::write_file;

using Files = std::vector<std::pair<std::string, std::string>>;  // entry name, content

// Entry names and contents in `Files` are UTF-8 byte strings while the bundle's interface speaks
// `Text`, so expected names pass through here before they are handed over or compared.
Text text(const std::string& utf8) {
  return from_utf8(utf8);
}
Text text(const fs::path& path) {
  return from_utf8(path.string());
}

// The length is taken from the vector, not from a terminating NUL, so contents with zero bytes
// inside, such as the noise entries, compare in full.
std::string as_string(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Pseudo-random bytes that deflate cannot shrink, so stored and deflated archives are large.
std::string noise(std::size_t size, unsigned seed) {
  // The standard fixes the sequence this generator gives for a seed, so the same size and seed
  // yield the same bytes on each run and a failure can be repeated.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // One draw per byte, of which the low eight bits are kept, so the values cover 0 to 255, NUL
  // included.
  for (char& c : bytes) c = static_cast<char>(random() & 0xFFu);
  return bytes;
}

// Reads a little-endian number of `width` bytes, at most four, as ZIP and gzip store them. It
// starts at the last byte and shifts down to the first: the bytes 50 4B 05 06 give 0x06054B50. A
// read past the end throws from `at` instead of returning stray memory.
std::uint32_t get_le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended where char
    // is signed, and would then set all the bits above it.
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// The counterpart of `get_le`: the lowest byte goes first, so the value 8 in a width of 2 is
// written as 08 00. It overwrites in place and never changes the string's length, and bits of
// `value` above the width are dropped.
void put_le(std::string& bytes, std::size_t at, int width, std::uint32_t value) {
  for (int i = 0; i < width; ++i) {
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>((value >> (8 * i)) & 0xFFu);
  }
}

// Where one entry's parts sit in an archive (offsets from the archive's first byte).
struct EntryLayout {
  std::string name;
  // The position of the header's signature; field offsets such as 16 for the CRC-32 are added to
  // it.
  std::size_t central = 0;  // central directory header
  std::size_t local = 0;    // local header
  // Worked out from the local header's own name and extra lengths, because the central header's
  // lengths need not be the same.
  std::size_t data = 0;     // first byte of the (compressed) data
  // As the central directory declares it. For a stored entry made by the zip tool it equals the
  // length of the content.
  std::size_t compressed_size = 0;
};

// Parses the archive the way a ZIP reader does: end record first, then the central directory it
// points to, then each local header. It must be given the archive without its lead, since the
// offsets inside count from the archive's first byte, and at least 22 bytes of it, or the
// subtraction below wraps around.
std::vector<EntryLayout> layout_of(const std::string& archive) {
  // An end record without a comment is 22 bytes long, so this is the last place one can start. The
  // loop then steps back a byte at a time, which also finds a record followed by a comment.
  std::size_t end = archive.size() - 22;
  while (get_le(archive, end, 4) != 0x06054b50u) {
    if (end == 0) throw std::runtime_error("no end of central directory");
    --end;
  }
  // In the end record, the total number of entries is at 10 and the start of the central directory
  // at 16.
  const std::uint32_t count = get_le(archive, end + 10, 2);
  std::size_t at = get_le(archive, end + 16, 4);
  std::vector<EntryLayout> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Checking the signature at each step shows that the walk is still in step with the headers; a
    // wrong length earlier on would land it in the middle of something else.
    if (get_le(archive, at, 4) != 0x02014b50u) throw std::runtime_error("bad central header");
    EntryLayout entry;
    const std::size_t name_length = get_le(archive, at + 28, 2);
    // The name comes directly after the fixed 46 bytes of a central header.
    entry.name = archive.substr(at + 46, name_length);
    entry.central = at;
    entry.local = get_le(archive, at + 42, 4);
    entry.compressed_size = get_le(archive, at + 20, 4);
    // A local header has 30 fixed bytes, then the name and the extra field, then the data. For
    // "victim.bin" with no extra field, the data starts at local + 30 + 10 + 0, that is, 40 bytes
    // after the header.
    entry.data = entry.local + 30 + get_le(archive, entry.local + 26, 2) +
                 get_le(archive, entry.local + 28, 2);
    entries.push_back(entry);
    // The next central header follows this one's name, extra field (length at 30) and comment
    // (length at 32). With a 10-byte name and neither of the others, the step is 56 bytes.
    at += 46 + name_length + get_le(archive, at + 30, 2) + get_le(archive, at + 32, 2);
  }
  return entries;
}

// Returns a copy of the offsets as they are now: they go stale once an edit changes the archive's
// length. An absent name throws, so a test cannot go on to patch the wrong place.
EntryLayout entry_named(const std::string& archive, const std::string& name) {
  for (const EntryLayout& entry : layout_of(archive)) {
    if (entry.name == name) return entry;
  }
  throw std::runtime_error("no entry " + name);
}

// Sets a 16- or 32-bit field of one entry in both its local and its central header.
void patch_both_headers(std::string& archive, const EntryLayout& entry, std::size_t local_at,
                        std::size_t central_at, int width, std::uint32_t value) {
  // The central header has one more two-byte field near its start, so a shared field lies two
  // bytes further along there: flags at 6 and 8, method at 8 and 10, CRC-32 at 14 and 16, sizes at
  // 18 and 20 or 22 and 24. Patching both keeps the headers in agreement, so what is tested is the
  // value and not a mismatch between them.
  put_le(archive, entry.local + local_at, width, value);
  put_le(archive, entry.central + central_at, width, value);
}

// Gives each test its own temporary folder and the steps to build a bundle: `zip_archive` makes
// the archive, `bundle_file` puts the lead in front and writes it, and `open` opens it past that
// lead. The destructor unloads whatever the test left open.
class BundleTest : public ::testing::Test {
 protected:
  // A ZIP archive of `files`, made by the zip tool (flat names; without `extra_fields`, none of
  // the tool's extra header fields either).
  std::string zip_archive(const Files& files, bool store, bool extra_fields = false) {
    // The counter gives each call a new input folder and a new archive name. The zip tool adds to
    // an archive that already exists, so a reused name would mix the entries of two calls.
    const fs::path in = dir_ / ("in" + std::to_string(++made_));
    fs::create_directories(in);
    const fs::path out = dir_ / ("archive" + std::to_string(made_) + ".zip");
    // `-j` drops the folders from the entry names, `-0` stores and `-9` compresses as hard as it
    // can. Even with `-9` the tool stores an entry that deflate would not make smaller.
    std::vector<std::string> argv = {"zip", "-q", "-j", store ? "-0" : "-9", out.string()};
    if (!extra_fields) argv.push_back("-X");
    for (const auto& [name, content] : files) {
      write_file(in / name, content);
      // The tool packs the files in the order they are named, so the archive keeps the order of
      // `files`. Tests rely on this when they compare `names()` and when they treat the victim as
      // the last entry.
      argv.push_back((in / name).string());
    }
    const test_support::ProcessResult zip = run_process(argv);
    if (zip.exit_code != 0) throw std::runtime_error("zip failed: " + zip.err);
    return read_file(out);
  }

  // The default lead is four bytes long to match the default offset in `open`; a test that passes
  // another lead has to pass its length as the offset too.
  fs::path bundle_file(const std::string& name, const std::string& archive,
                       const std::string& lead = "TRN1") {
    const fs::path path = dir_ / name;
    write_file(path, lead + archive);
    return path;
  }

  // The CRC-32 of `bytes`, as the gzip tool computes it (the first four of its last eight).
  std::uint32_t crc_by_gzip(const std::string& bytes) {
    const fs::path file = dir_ / ("crc" + std::to_string(++made_));
    write_file(file, bytes);
    // The gzip format ends with the CRC-32 of the uncompressed input and then its length, four
    // bytes each and little-endian, so the sum starts eight bytes before the end. Taking it from
    // another program keeps the expected value independent of the code under test.
    const test_support::ProcessResult gzip = run_process({"gzip", "-c", "-n", file.string()});
    if (gzip.exit_code != 0 || gzip.out.size() < 8) throw std::runtime_error("gzip failed");
    return get_le(gzip.out, gzip.out.size() - 8, 4);
  }

  // A `crc` of 0 is what the tests pass when they want no check of the archive as a whole; any
  // damage made on purpose then has to be noticed when the entry is read.
  static std::shared_ptr<Bundle> open(const fs::path& path, std::uint64_t offset = 4,
                                      std::uint32_t crc = 0) {
    return Bundle::open(text(path), offset, crc);
  }

  // The list of open bundles is the process's: a bundle a test leaves open would show in the
  // next test's list, and hold its file past the folder's removal.
  ~BundleTest() override {
    // This body runs before `dir_` is destroyed, so the bundles let go of their files while the
    // folder still exists.
    for (const auto& bundle : Bundle::all_open()) bundle->unload(false);
  }

  TempDir dir_;
  // Shared by the archives and the CRC input files, whose names start differently, so the numbers
  // need not be consecutive within either kind.
  int made_ = 0;
};

// The order is part of the expectation: one test compares it with `names()` and another takes the
// noise entry as element 2. Add new entries at the end, and to the expected name list as well.
const Files kSampleFiles = {
    {"manifest.txt", "first.dll\nsecond.dll\n"},
    {"first.dll", "MZ first module bytes"},
    {"noise.bin", noise(200000, 7)},  // larger than one read chunk
};

// ---- opening ----

struct OpenCase {
  const char* label;
  // Both the number of filler bytes written before the archive and the offset passed to `open`.
  std::size_t lead_size;
  bool store;
  // When set, the test passes the sum computed by gzip; otherwise it passes 0.
  bool verify_crc;
  bool extra_fields = false;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `OpenCase`. Without it, a failure would show the raw bytes of the struct, a pointer among them.
void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << c.label;
}

class BundleOpenTest : public BundleTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(BundleOpenTest, OpensInPlaceAtTheOffsetAndReadsEveryEntry) {
  const OpenCase& c = GetParam();
  const std::string archive = zip_archive(kSampleFiles, c.store, c.extra_fields);
  const fs::path path = bundle_file("b.bundle", archive, std::string(c.lead_size, 'L'));
  // The sum covers the archive alone. The lead is left out, just as `open` is expected to start
  // counting at the offset.
  const std::uint32_t crc = c.verify_crc ? crc_by_gzip(archive) : 0;

  const std::shared_ptr<Bundle> bundle = open(path, c.lead_size, crc);
  ASSERT_NE(bundle, nullptr);
  EXPECT_TRUE(bundle->is_open());
  EXPECT_EQ(bundle->path(), text(path));
  EXPECT_EQ(bundle->names(), (std::vector<Text>{u"manifest.txt", u"first.dll", u"noise.bin"}));
  for (const auto& [name, content] : kSampleFiles) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(bundle->contains(text(name)));
    const std::shared_ptr<TextResource> resource = bundle->load_text(text(name));
    // An ASSERT and not an EXPECT, because the next checks dereference the pointer; the same holds
    // for `bytes()` below.
    ASSERT_NE(resource, nullptr);
    ASSERT_TRUE(resource->bytes().has_value());
    EXPECT_EQ(as_string(*resource->bytes()), content);
    EXPECT_EQ(resource->name(), text(name));
  }
  EXPECT_EQ(bundle->load_text(u"manifest.txt")->text(), u"first.dll\nsecond.dll\n");
}

// The label becomes part of the test's name, so it may hold only ASCII letters, digits and
// underscores and must be unique within the suite. Offset 0 covers a plain ZIP file with nothing
// in front of it.
INSTANTIATE_TEST_SUITE_P(
    Offsets, BundleOpenTest,
    ::testing::Values(OpenCase{"lead4_deflate", 4, false, false},
                      OpenCase{"lead4_deflate_crc", 4, false, true},
                      OpenCase{"lead4_zip_tool_extra_fields", 4, false, true, true},
                      OpenCase{"lead4_store_crc", 4, true, true},
                      OpenCase{"plain_zip_offset0_crc", 0, false, true},
                      OpenCase{"lead1000_store", 1000, true, false},
                      OpenCase{"lead70000_deflate_crc", 70000, false, true}),
    [](const ::testing::TestParamInfo<OpenCase>& param) { return std::string(param.param.label); });

// Each case goes through both forms of `open`: the plain one has to give null, and the one with
// `why_not` has to give null and name the reason.
TEST_F(BundleTest, OpenYieldsNoneForWhatIsNotABundleThere) {
  const std::string archive = zip_archive(kSampleFiles, false);
  const std::uint32_t crc = crc_by_gzip(archive);
  fs::create_directory(dir_ / "a_directory");
  struct Case {
    const char* label;
    fs::path path;
    std::uint64_t offset;
    std::uint32_t crc;
    // A fragment that the message must contain, so the words around it may change without breaking
    // the test.
    const char* reason;
  };
  // The files are written while this array is being initialised, so they exist before the loop
  // starts, and "good1" and "good2" can be used again after it. The offset of 1 << 20 is past the
  // end because the archive holds little more than 200000 bytes. Cutting 30 bytes removes the
  // whole 22-byte end record and the last 8 bytes of the directory before it.
  const Case cases[] = {
      {"missing file", dir_ / "missing.bundle", 4, 0, "cannot be opened"},
      {"directory", dir_ / "a_directory", 4, 0, "not a regular file"},
      {"not a ZIP after the offset", bundle_file("text", "plain text, no archive here"), 4, 0,
       "no ZIP archive at byte 4"},
      {"shorter than the offset", bundle_file("short", "", "TR"), 4, 0, "no data after byte 4"},
      {"nothing after the offset", bundle_file("lead_only", ""), 4, 0, "no data after byte 4"},
      {"offset past the end", bundle_file("good1", archive), 1u << 20, 0, "no data after byte"},
      {"CRC mismatch", bundle_file("good2", archive), 4, crc ^ 1u, "not the expected"},
      {"CRC of the whole file instead", bundle_file("good3", archive), 4,
       crc_by_gzip("TRN1" + archive), "not the expected"},
      {"archive cut short", bundle_file("cut", archive.substr(0, archive.size() - 30)), 4, 0,
       "no ZIP archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Bundle::open(text(c.path), c.offset, c.crc), nullptr);
    std::string why_not;
    EXPECT_EQ(Bundle::open(text(c.path), c.offset, c.crc, why_not), nullptr);
    EXPECT_NE(why_not.find(c.reason), std::string::npos) << why_not;
  }
  EXPECT_EQ(Bundle::open(u"", 4, 0), nullptr);
  // "good1" exists and holds an archive at byte 4. If the path were cut at its NUL it would
  // therefore open, so a null result shows that the whole text was judged.
  EXPECT_EQ(Bundle::open(text((dir_ / "good1").string()) + u'\0' + u"x", 4, 0), nullptr);
  // None of the failed attempts may leave an entry in the list of open bundles.
  EXPECT_TRUE(Bundle::all_open().empty());
  // The same file does open where its archive is.
  EXPECT_NE(open(dir_ / "good2", 4, crc), nullptr);
}

TEST_F(BundleTest, AnEmptyArchiveOpensWithNoEntries) {
  // The smallest valid archive is an end record alone. With everything but the signature zero, it
  // declares no entries, an empty directory at offset 0 and no comment.
  std::string empty_archive(22, '\0');
  put_le(empty_archive, 0, 4, 0x06054b50u);
  const std::shared_ptr<Bundle> bundle = open(bundle_file("empty", empty_archive));
  ASSERT_NE(bundle, nullptr);
  EXPECT_TRUE(bundle->names().empty());
  // A name that is not there gives null, not a fault, even when the archive has no entries at all.
  EXPECT_EQ(bundle->load_text(u"anything"), nullptr);
}

TEST_F(BundleTest, OpenFdReadsAtAbsolutePositionsAndOutlivesTheCallersDescriptor) {
  const std::string archive = zip_archive(kSampleFiles, false);
  const fs::path path = bundle_file("b.bundle", archive);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Position 7 is neither the start of the file nor the start of the archive, so a reader that
  // used or moved the shared position would either fail to read or be caught by the check below.
  ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);

  const std::shared_ptr<Bundle> bundle =
      Bundle::open_fd(fd, u"label for messages", 4, crc_by_gzip(archive));
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->path(), u"label for messages");
  EXPECT_NE(bundle->load_text(u"first.dll"), nullptr);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7) << "the caller's file position moved";
  ::close(fd);

  // The caller's descriptor is closed by now. The entry has not been loaded before, so its bytes
  // have to come through a descriptor the bundle holds itself.
  const std::shared_ptr<TextResource> after_close = bundle->load_text(u"noise.bin");
  ASSERT_NE(after_close, nullptr);
  ASSERT_TRUE(after_close->bytes().has_value());
  EXPECT_EQ(as_string(*after_close->bytes()), kSampleFiles[2].second);
}

// Covers a descriptor that is open but is a directory, a negative number, and a number whose
// descriptor has been closed.
TEST_F(BundleTest, OpenFdYieldsNoneForABadDescriptor) {
  const int dir_fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  EXPECT_EQ(Bundle::open_fd(dir_fd, u"dir", 4, 0), nullptr);
  ::close(dir_fd);
  EXPECT_EQ(Bundle::open_fd(-1, u"none", 4, 0), nullptr);
  EXPECT_EQ(Bundle::open_fd(dir_fd, u"closed", 4, 0), nullptr);  // no longer open
}

// ---- lookup ----

TEST_F(BundleTest, LookupMatchesTheExactEntryNameOnly) {
  const std::shared_ptr<Bundle> bundle = open(bundle_file("b", zip_archive(kSampleFiles, false)));
  ASSERT_NE(bundle, nullptr);
  // Near misses that trimming, ignoring case, matching a prefix or dropping a line end would turn
  // into hits, and one name that is simply absent.
  for (const Text& name : {Text(u"first.dll "), Text(u" first.dll"), Text(u"FIRST.DLL"),
                           Text(u"first"), Text(u"first.dll\n"), Text(u"missing")}) {
    EXPECT_EQ(bundle->load_text(name), nullptr);
    EXPECT_FALSE(bundle->contains(name));
  }
  // The explicit length of 11 counts the 9 characters of the name, the NUL and the x. Without it
  // the text would end at the NUL and be the valid name "first.dll".
  EXPECT_EQ(bundle->load_text(Text(u"first.dll\0x", 11)), nullptr);
  EXPECT_NE(bundle->load_text(u"first.dll"), nullptr);
}

// Asking for no name is an error by the caller and raises a fault, unlike a name that is merely
// missing, which gives null. The message has to say which bundle was asked.
TEST_F(BundleTest, AnEmptyOrAbsentNameIsAFault) {
  const fs::path path = bundle_file("b", zip_archive(kSampleFiles, false));
  const std::shared_ptr<Bundle> bundle = open(path);
  ASSERT_NE(bundle, nullptr);
  for (const std::optional<TextView> name :
       {std::optional<TextView>(), std::optional<TextView>(u"")}) {
    try {
      bundle->load_text(name);
      ADD_FAILURE() << "no fault";
    } catch (const Fault& fault) {
      EXPECT_EQ(std::string(fault.what()), "bundle " + path.string() + ": empty resource name");
    }
  }
}

TEST_F(BundleTest, TextIsDecodedFromTheBytes) {
  // C3 A9 is é in UTF-8, and the line end has to come through unchanged. The second file starts
  // with the UTF-16 little-endian byte order mark FF FE, which selects the decoding and does not
  // appear in the text; its length of 6 is given because the zero bytes would otherwise end the
  // string early.
  const Files files = {{"utf8.txt", "caf\xC3\xA9\r\n"},
                       {"utf16le.txt", std::string("\xFF\xFEh\0i\0", 6)},
                       {"empty.txt", ""}};
  const std::shared_ptr<Bundle> bundle = open(bundle_file("b", zip_archive(files, false)));
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->load_text(u"utf8.txt")->text(), u"caf\u00E9\r\n");
  EXPECT_EQ(bundle->load_text(u"utf16le.txt")->text(), u"hi");

  const std::shared_ptr<TextResource> empty = bundle->load_text(u"empty.txt");
  ASSERT_NE(empty, nullptr);
  ASSERT_TRUE(empty->bytes().has_value()) << "an empty entry has bytes, of length 0";
  EXPECT_TRUE(empty->bytes()->empty());
  EXPECT_EQ(empty->text(), u"");
}

TEST_F(BundleTest, ReadsStoredEntriesOfEveryShortLength) {
  // The shortest entries, where reading a stored entry in two parts has the least room.
  const Files files = {{"zero", ""}, {"one", "a"}, {"two", "ab"}, {"three", "abc"}};
  const std::shared_ptr<Bundle> bundle = open(bundle_file("short", zip_archive(files, true)));
  ASSERT_NE(bundle, nullptr);
  for (const auto& [name, content] : files) {
    const std::shared_ptr<TextResource> resource = bundle->load_text(text(name));
    ASSERT_NE(resource, nullptr) << name;
    // The entry "zero" must also have a value here: no bytes at all would mean it could not be
    // read, while an empty vector is its true content.
    ASSERT_TRUE(resource->bytes().has_value()) << name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resource->bytes()->data()),
                          resource->bytes()->size()),
              content);
  }
}

// ---- entries that cannot be read ----

struct DamageCase {
  const char* label;
  bool store;
  // Edits the archive in place. The offsets in `victim` were taken beforehand, so a damage
  // function must not change the archive's length.
  std::function<void(std::string& archive, const EntryLayout& victim)> damage;
};
void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.label;
}

class BundleDamagedEntryTest : public BundleTest,
                               public ::testing::WithParamInterface<DamageCase> {};

// Damage to one entry must stay with that entry: the bundle still opens, the victim is still found
// but has no bytes and empty text, and its neighbour reads as before.
TEST_P(BundleDamagedEntryTest, HasNoBytesWhileTheOtherEntriesStillRead) {
  const DamageCase& c = GetParam();
  // 7000 bytes in all. The two runs shrink to almost nothing, so the entry is deflated, while the
  // noise keeps roughly 1000 bytes of compressed data to damage.
  const std::string victim_content =
      std::string(3000, 'v') + noise(1000, 3) + std::string(3000, 'w');
  const Files files = {{"good.txt", "still fine"}, {"victim.bin", victim_content}};
  std::string archive = zip_archive(files, c.store);
  c.damage(archive, entry_named(archive, "victim.bin"));

  // No archive sum is passed, since the damage would make it differ and the bundle would not open
  // at all.
  const std::shared_ptr<Bundle> bundle = open(bundle_file("b", archive));
  ASSERT_NE(bundle, nullptr);
  const std::shared_ptr<TextResource> victim = bundle->load_text(u"victim.bin");
  ASSERT_NE(victim, nullptr) << "the entry is there, only unreadable";
  EXPECT_FALSE(victim->bytes().has_value());
  EXPECT_EQ(victim->text(), u"");

  // Read as it lies, to be inflated away from the bundle, it gives no bytes either.
  if (const std::optional<DeflatedEntry> raw = bundle->read_deflated(u"victim.bin")) {
    // Both outcomes are accepted: `read_deflated` may refuse the entry at once, as it does for
    // stored ones, or hand over data that then fails to inflate.
    EXPECT_FALSE(raw->inflate().has_value());
  }

  const std::shared_ptr<TextResource> good = bundle->load_text(u"good.txt");
  ASSERT_NE(good, nullptr);
  ASSERT_TRUE(good->bytes().has_value());
  EXPECT_EQ(good->text(), u"still fine");
}

// Changes eight bytes starting a third of the way in: with 1200 compressed bytes, those at 400 to
// 407. XOR with a value other than zero changes every byte it touches, and the length stays the
// same.
void flip_data_bytes(std::string& archive, const EntryLayout& victim) {
  for (std::size_t i = victim.compressed_size / 3; i < victim.compressed_size / 3 + 8; ++i) {
    archive[victim.data + i] = static_cast<char>(archive[victim.data + i] ^ 0x5A);
  }
}

// The entry is really stored and only its declared method changes, so its sizes and CRC-32 stay
// right and the method is the only ground for refusing it.
DamageCase method_case(const char* label, std::uint16_t method) {
  return {label, true, [method](std::string& archive, const EntryLayout& victim) {
            patch_both_headers(archive, victim, 8, 10, 2, method);
          }};
}

// Changes a declared size by `change`: the uncompressed size (local header at 22, directory
// at 24) or the compressed one (18, 20), or both.
enum class SizeField { uncompressed, compressed, both };
// `change` is signed and is added to the size the directory declares, while the data itself stays
// as it was. By default only the uncompressed size is changed, in a deflated entry.
DamageCase declared_size_case(const char* label, std::int64_t change, bool store = false,
                              SizeField field = SizeField::uncompressed) {
  return {label, store, [change, field](std::string& archive, const EntryLayout& victim) {
            const auto patch = [&](std::size_t local_at, std::size_t central_at) {
              // For the stored victim both sizes are 7000, so a change of -1 writes 6999 into each
              // header patched. The sum is made in signed 64 bits, so that a negative change
              // subtracts.
              const std::uint32_t size = get_le(archive, victim.central + central_at, 4);
              patch_both_headers(
                  archive, victim, local_at, central_at, 4,
                  static_cast<std::uint32_t>(static_cast<std::int64_t>(size) + change));
            };
            // `both` passes this test and the next one; each of the other two values passes
            // exactly one.
            if (field != SizeField::compressed) patch(22, 24);
            if (field != SizeField::uncompressed) patch(18, 20);
          }};
}

// The table covers the data, the CRC-32, the method, the flags and the sizes. For the declared
// size beyond any ratio, 7000 + 5000000 bytes would need some 4850 compressed bytes at deflate's
// limit of about 1032 to 1, several times what the victim has.
INSTANTIATE_TEST_SUITE_P(
    Damage, BundleDamagedEntryTest,
    ::testing::Values(
        DamageCase{"corrupt_deflate_data", false, flip_data_bytes},
        DamageCase{"crc_mismatch_in_stored_data", true,
                   [](std::string& archive, const EntryLayout& victim) {
                     // This turns a 'v' into a 'w'. The length is unchanged and stored data has no
                     // structure of its own, so only the CRC-32 can reveal it.
                     archive[victim.data + 10] = static_cast<char>(archive[victim.data + 10] ^ 1);
                   }},
        DamageCase{"wrong_crc_field", true,
                   [](std::string& archive, const EntryLayout& victim) {
                     // Here the data is intact and the declared sum is wrong, by its top bit
                     // alone, so a comparison of fewer than 32 bits would miss it.
                     const std::uint32_t crc = get_le(archive, victim.central + 16, 4);
                     patch_both_headers(archive, victim, 14, 16, 4, crc ^ 0x80000000u);
                   }},
        method_case("method_shrink", 1), method_case("method_implode", 6),
        method_case("method_bzip2", 12), method_case("method_lzma", 14),
        method_case("method_xz", 95), method_case("method_ppmd", 98),
        DamageCase{"encrypted_flag", true,
                   [](std::string& archive, const EntryLayout& victim) {
                     // Bit 0 of the general purpose flags marks an entry as encrypted. The other
                     // bits are kept as the tool wrote them.
                     const std::uint32_t flags = get_le(archive, victim.central + 8, 2);
                     patch_both_headers(archive, victim, 6, 8, 2, flags | 1u);
                   }},
        declared_size_case("declared_size_one_short", -1),
        declared_size_case("declared_size_one_over", 1),
        // A stored entry is read as it lies, in two parts, its CRC-32 checked
        // by us: sizes that disagree, sizes that agree but are short, and a
        // flipped last byte (in the second part) all leave it unreadable.
        declared_size_case("stored_declared_size_one_short", -1, true),
        declared_size_case("stored_compressed_size_one_over", 1, true, SizeField::compressed),
        declared_size_case("stored_both_sizes_one_short", -1, true, SizeField::both),
        declared_size_case("stored_both_sizes_one_over", 1, true, SizeField::both),
        DamageCase{"crc_mismatch_in_stored_last_byte", true,
                   [](std::string& archive, const EntryLayout& victim) {
                     const std::size_t last = victim.data + victim.compressed_size - 1;
                     archive[last] = static_cast<char>(archive[last] ^ 0x40);
                   }},
        // A deflated entry is inflated in one pass and checked against its declared CRC-32
        // and sizes; whatever that pass does not take, the streaming read refuses too.
        DamageCase{"deflate_wrong_crc_field", false,
                   [](std::string& archive, const EntryLayout& victim) {
                     const std::uint32_t crc = get_le(archive, victim.central + 16, 4);
                     patch_both_headers(archive, victim, 14, 16, 4, crc ^ 0x00010000u);
                   }},
        declared_size_case("deflate_compressed_size_cut_short", -100, false, SizeField::compressed),
        declared_size_case("deflate_declared_size_beyond_any_ratio", 5000000),
        DamageCase{"declared_size_over_one_gib", false,
                   [](std::string& archive, const EntryLayout& victim) {
                     // One byte above 1 GiB, 1073741825, so the case sits directly on the far side
                     // of the limit.
                     patch_both_headers(archive, victim, 22, 24, 4, (1u << 30) + 1);
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& param) {
      return std::string(param.param.label);
    });

// ---- deflated entries that only the streaming read takes ----

// A raw deflate stream of `content` made by zlib: `flushes` sync flushes spread through it (each
// an empty stored block, which changes nothing of the output), then `trailing` bytes after its
// final block.
std::string raw_deflate(const std::string& content, int flushes, const std::string& trailing) {
  // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own.
  z_stream z{};
  // A negative window size asks for a raw stream without the zlib header and checksum, which is
  // the form a ZIP entry holds.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // `deflateBound` does not allow for extra flushes, so 16 bytes are added for each: 400 flushes
  // add 6400. If the buffer ran out, zlib would stop early and the stream would be incomplete.
  std::string out(deflateBound(&z, content.size()) + 16 * static_cast<std::size_t>(flushes) + 64,
                  '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Integer division leaves a remainder that goes to the last part. With 600 bytes and 400
  // flushes, each part is 1 byte, and the last one runs from 400 to 600.
  const std::size_t part = content.size() / static_cast<std::size_t>(flushes + 1);
  for (int i = 0; i <= flushes; ++i) {
    const std::size_t from = part * static_cast<std::size_t>(i);
    const std::size_t to = i == flushes ? content.size() : from + part;
    // zlib declares the input pointer as non-const but does not write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data() + from));
    z.avail_in = static_cast<uInt>(to - from);
    // Only the last part is passed with Z_FINISH, which sets the final block; a reader would stop
    // at an earlier one.
    if (deflate(&z, i == flushes ? Z_FINISH : Z_SYNC_FLUSH) == Z_STREAM_ERROR) {
      throw std::runtime_error("deflate failed");
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out + trailing;
}

// Puts `compressed` in place of the data of `victim`, the archive's last entry, marks it
// deflated (the zip tool stores what it cannot shrink) and mends the compressed size and where
// the central directory starts.
void replace_last_entry_data(std::string& archive, const EntryLayout& victim,
                             const std::string& compressed) {
  // Signed, because the new data may be shorter or longer than what the tool wrote.
  const auto delta = static_cast<std::int64_t>(compressed.size()) -
                     static_cast<std::int64_t>(victim.compressed_size);
  // Method 8 is deflate. It has to be set before the replacement below, while `victim.central`
  // still points at the central header.
  patch_both_headers(archive, victim, 8, 10, 2, 8);
  archive.replace(victim.data, victim.compressed_size, compressed);
  // The local header lies before the data and stays put, but the central directory lies after it
  // and moves by `delta`. The uncompressed size and CRC-32 need no change as long as `compressed`
  // inflates to the same content.
  const auto shifted = static_cast<std::size_t>(static_cast<std::int64_t>(victim.central) + delta);
  const auto size = static_cast<std::uint32_t>(compressed.size());
  put_le(archive, victim.local + 18, 4, size);
  put_le(archive, shifted + 20, 4, size);
  const std::size_t end = archive.size() - 22;  // the zip tool writes no archive comment
  // The end record stores where the directory starts, so it moves by the same amount. The local
  // header offsets inside the directory stay right, because no entry follows the replaced one.
  put_le(archive, end + 16, 4, static_cast<std::uint32_t>(get_le(archive, end + 16, 4) + delta));
}

struct StreamCase {
  const char* label;
  std::string content;
  // How many sync flushes to put in; they lengthen the compressed data and leave the output alone.
  int flushes;
  std::string trailing;
};
void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.label;
}

class BundleDeflateStreamTest : public BundleTest,
                                public ::testing::WithParamInterface<StreamCase> {};

// Streams zlib reads whole: their bytes come out the same whichever way they are inflated.
TEST_P(BundleDeflateStreamTest, ReadsTheDeclaredBytes) {
  const StreamCase& c = GetParam();
  std::string archive = zip_archive({{"good.txt", "still fine"}, {"victim.bin", c.content}}, false);
  replace_last_entry_data(archive, entry_named(archive, "victim.bin"),
                          raw_deflate(c.content, c.flushes, c.trailing));

  const std::shared_ptr<Bundle> bundle = open(bundle_file("b", archive));
  ASSERT_NE(bundle, nullptr);
  const std::shared_ptr<TextResource> victim = bundle->load_text(u"victim.bin");
  ASSERT_NE(victim, nullptr);
  ASSERT_TRUE(victim->bytes().has_value());
  EXPECT_EQ(as_string(*victim->bytes()), c.content);
  const std::shared_ptr<TextResource> good = bundle->load_text(u"good.txt");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->text(), u"still fine");
}

// A sync flush ends with the four bytes 00 00 FF FF, so the case with 400 of them has more than
// 1600 compressed bytes for a content of 600.
INSTANTIATE_TEST_SUITE_P(
    Streams, BundleDeflateStreamTest,
    ::testing::Values(
        StreamCase{"plain", noise(3000, 5) + std::string(5000, 'a'), 0, ""},
        // Far more compressed bytes than the data needs: past what the one pass takes.
        StreamCase{"padded_with_empty_blocks", std::string(600, 'p'), 400, ""},
        StreamCase{"a_few_empty_blocks", noise(2000, 6), 3, ""},
        // After its final block the stream ends: what follows in the entry is left alone.
        StreamCase{"bytes_after_the_final_block", std::string(4000, 't'), 0, "xyz"},
        // Near deflate's largest ratio.
        StreamCase{"a_megabyte_of_zeros", std::string(std::size_t{1} << 20, '\0'), 0, ""}),
    [](const ::testing::TestParamInfo<StreamCase>& param) {
      return std::string(param.param.label);
    });

// The most memory the process has held, in MiB.
long peak_mib() {
  // Linux reports this figure in KiB, hence the division. It is a high-water mark that never
  // falls, so the difference of two readings shows only growth of the peak between them.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A deflated entry whose directory declares far more than the archive holds (a size no
// compressed data of its size can give, or a compressed size past the archive's end): it is
// refused without memory for what it declares.
TEST_F(BundleTest, DeflatedEntryDeclaringHugeSizesIsRefusedWithoutTheMemory) {
  // 900 MiB, or 943718400 bytes. Staying under the cap matters, because the entry must be refused
  // for being implausible and not for being over the limit.
  constexpr std::uint32_t kHuge = 900u << 20;  // under the 1 GiB cap on any entry
  for (const SizeField field : {SizeField::uncompressed, SizeField::both}) {
    const std::string content = std::string(20000, 'h') + noise(4000, 9);
    std::string archive = zip_archive({{"good.txt", "still fine"}, {"victim.bin", content}}, false);
    const EntryLayout victim = entry_named(archive, "victim.bin");
    patch_both_headers(archive, victim, 22, 24, 4, kHuge);
    if (field == SizeField::both) patch_both_headers(archive, victim, 18, 20, 4, kHuge);

    // Taken after the archive is built and before the bundle is opened, so the growth measured
    // comes from opening and reading.
    const long before = peak_mib();
    const std::shared_ptr<Bundle> bundle = open(bundle_file("b", archive));
    ASSERT_NE(bundle, nullptr);
    const std::shared_ptr<TextResource> entry = bundle->load_text(u"victim.bin");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->bytes().has_value());
    // The bound is far above what a 24000-byte entry needs and far below the 900 MiB declared.
    EXPECT_LT(peak_mib() - before, 200) << "the declared size was allocated";
    const std::shared_ptr<TextResource> good = bundle->load_text(u"good.txt");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->text(), u"still fine");
  }
}

// ---- unloading and the registry ----

// A deflated entry read as it lies inflates, on another thread and after its bundle is gone, to
// exactly what load_text reads; a stored entry, one over the cap and a missing name give none.
TEST_F(BundleTest, ADeflatedEntryReadAsItLiesInflatesAnywhereToTheEntry) {
  const std::string content = std::string(5000, 'a') + noise(3000, 7) + std::string(5000, 'b');
  const Files files = {{"deflated.bin", content}};
  const std::shared_ptr<Bundle> bundle = open(bundle_file("d", zip_archive(files, false)));
  // The same content stored instead of deflated, to show that `read_deflated` gives none for an
  // entry that has no deflated data.
  const std::shared_ptr<Bundle> stored = open(bundle_file("s", zip_archive(files, true)));
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(stored, nullptr);
  std::optional<DeflatedEntry> raw = bundle->read_deflated(u"deflated.bin");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->size(), content.size());
  EXPECT_EQ(raw->crc32(), *bundle->load_text(u"deflated.bin")->verified_crc32());
  // A cap of 12999 refuses this entry of 13000 bytes: the limit applies to the inflated size.
  EXPECT_FALSE(bundle->read_deflated(u"deflated.bin", content.size() - 1).has_value());
  EXPECT_FALSE(bundle->read_deflated(u"missing").has_value());
  EXPECT_FALSE(stored->read_deflated(u"deflated.bin").has_value());
  bundle->unload(true);
  stored->unload(true);
  // An unloaded bundle raises a fault, whereas a missing name in an open one gives none.
  EXPECT_THROW(bundle->read_deflated(u"deflated.bin"), Fault);

  std::optional<std::vector<std::byte>> inflated;
  // Joining before `inflated` is read makes the thread's write visible here, and keeps the
  // variables it captured by reference alive while it runs.
  std::thread([&] { inflated = raw->inflate(); }).join();
  ASSERT_TRUE(inflated.has_value());
  EXPECT_EQ(as_string(*inflated), content);
}

TEST_F(BundleTest, UnloadWithLoadedObjectsMakesThemFaultOnUse) {
  const fs::path path = bundle_file("b", zip_archive(kSampleFiles, false));
  const std::shared_ptr<Bundle> bundle = open(path);
  ASSERT_NE(bundle, nullptr);
  const std::shared_ptr<TextResource> manifest = bundle->load_text(u"manifest.txt");
  ASSERT_NE(manifest, nullptr);

  bundle->unload(true);
  EXPECT_FALSE(bundle->is_open());
  EXPECT_FALSE(manifest->is_loaded());
  // The name still answers after unloading, which lets the fault's message say which resource was
  // meant.
  EXPECT_EQ(manifest->name(), u"manifest.txt");
  const std::string unloaded = "resource manifest.txt of bundle " + path.string() + " is unloaded";
  try {
    (void)manifest->text();
    ADD_FAILURE() << "text() of an unloaded resource did not raise";
  } catch (const Fault& fault) {
    EXPECT_EQ(std::string(fault.what()), unloaded);
  }
  EXPECT_THROW((void)manifest->bytes(), Fault);

  // After unloading, loading is a fault, but the two queries that follow just report nothing
  // there.
  EXPECT_THROW(bundle->load_text(u"manifest.txt"), Fault);
  EXPECT_FALSE(bundle->contains(u"manifest.txt"));
  EXPECT_TRUE(bundle->names().empty());
  bundle->unload(true);  // a second unload does nothing
  EXPECT_FALSE(bundle->is_open());
}

TEST_F(BundleTest, UnloadWithoutLoadedObjectsLeavesThemUsable) {
  const std::shared_ptr<Bundle> bundle = open(bundle_file("b", zip_archive(kSampleFiles, false)));
  ASSERT_NE(bundle, nullptr);
  const std::shared_ptr<TextResource> manifest = bundle->load_text(u"manifest.txt");
  bundle->unload(false);
  EXPECT_FALSE(bundle->is_open());
  EXPECT_TRUE(manifest->is_loaded());
  EXPECT_EQ(manifest->text(), u"first.dll\nsecond.dll\n");
  // The choice made at the first unload stands: a later `unload(true)` does not reach the
  // resources that `unload(false)` left usable.
  bundle->unload(true);  // already unloaded: the resource stays usable
  EXPECT_EQ(manifest->text(), u"first.dll\nsecond.dll\n");
}

TEST_F(BundleTest, AllOpenListsOpenBundlesInOpeningOrderUntilUnloaded) {
  const std::string archive = zip_archive(kSampleFiles, false);
  const fs::path a = bundle_file("a", archive);
  const fs::path b = bundle_file("b", archive);
  // "b" is opened before "a", so a list sorted by path would fail the comparison below.
  std::shared_ptr<Bundle> first = open(b);
  std::shared_ptr<Bundle> second = open(a);
  std::shared_ptr<Bundle> third = open(b);  // the same file twice is two bundles
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(Bundle::all_open(), (std::vector<std::shared_ptr<Bundle>>{first, second, third}));

  second->unload(false);
  EXPECT_EQ(Bundle::all_open(), (std::vector<std::shared_ptr<Bundle>>{first, third}));

  // A bundle nobody holds a handle on stays open until it is unloaded.
  Bundle* held_by_engine_only = third.get();
  // Drops the test's last handle. The raw pointer kept above is used only to compare identity,
  // which shows that the list kept this very bundle and did not open another.
  third.reset();
  const std::vector<std::shared_ptr<Bundle>> still_open = Bundle::all_open();
  // An ASSERT, since element 1 is read next.
  ASSERT_EQ(still_open.size(), 2u);
  EXPECT_EQ(still_open[1].get(), held_by_engine_only);
  EXPECT_TRUE(still_open[1]->contains(u"first.dll"));
  still_open[1]->unload(true);
  EXPECT_EQ(Bundle::all_open(), (std::vector<std::shared_ptr<Bundle>>{first}));
}

// ---- hostile input ----

// Whatever a damaged file holds, the bundle never crashes and never hands out bytes that
// were not packed: an entry either reads as one of the packed contents or has no bytes.
void expect_only_packed_bytes(const std::shared_ptr<Bundle>& bundle, const Files& packed) {
  for (const Text& name : bundle->names()) {
    // Damage can leave an entry without a name, and `load_text` raises a fault for an empty one.
    if (name.empty()) continue;
    const std::shared_ptr<TextResource> resource = bundle->load_text(name);
    if (!resource || !resource->bytes()) continue;
    const std::string bytes = as_string(*resource->bytes());
    // The bytes are compared with every packed content and not with that of the same name, because
    // damage may rename an entry or point it at another entry's data.
    EXPECT_TRUE(std::any_of(packed.begin(), packed.end(),
                            [&](const auto& file) { return file.second == bytes; }))
        << "entry " << to_utf8(name) << " read as bytes that were never packed";
  }
}

// A compressible entry, an incompressible one and an empty one. They are small because the tests
// below open the archive once per byte of its length or hundreds of times over.
const Files kSmallFiles = {
    {"a.txt", std::string(300, 'a') + "end"}, {"b.bin", noise(200, 11)}, {"c.txt", ""}};

TEST_F(BundleTest, TruncatedBundlesOpenAsNoneOrReadOnlyWhatWasPacked) {
  for (const bool store : {false, true}) {
    const std::string file = "TRN1" + zip_archive(kSmallFiles, store);
    // Goes through each proper prefix, from an empty file to one byte short of the whole.
    for (std::size_t length = 0; length < file.size(); ++length) {
      SCOPED_TRACE(length);
      const fs::path path = dir_ / "cut.bundle";
      write_file(path, file.substr(0, length));
      if (const std::shared_ptr<Bundle> bundle = open(path)) {
        expect_only_packed_bytes(bundle, kSmallFiles);
        // Unloading in each round keeps the bundles from piling up, each holding its file, until
        // the fixture ends.
        bundle->unload(true);
      }
    }
  }
}

TEST_F(BundleTest, RandomlyDamagedBundlesOpenAsNoneOrReadOnlyWhatWasPacked) {
  // The fixed seed makes the damage the same in each run as long as the archives are the same, so
  // the round shown in a failure can be found again. The second pass, over the stored archive,
  // continues the same sequence.
  std::mt19937 random(20240601);
  for (const bool store : {false, true}) {
    const std::string file = "TRN1" + zip_archive(kSmallFiles, store);
    for (int round = 0; round < 400; ++round) {
      std::string damaged = file;
      // One to six changes per round.
      const int flips = 1 + static_cast<int>(random() % 6);
      for (int i = 0; i < flips; ++i) {
        // Skips the four lead bytes, so the damage always falls inside the archive.
        const std::size_t at = 4 + random() % (damaged.size() - 4);
        // The value is between 1 and 255 and never 0, so each XOR really changes its byte.
        damaged[at] = static_cast<char>(damaged[at] ^ static_cast<char>(1 + random() % 255));
      }
      SCOPED_TRACE(round);
      const fs::path path = dir_ / "damaged.bundle";
      write_file(path, damaged);
      if (const std::shared_ptr<Bundle> bundle = open(path)) {
        expect_only_packed_bytes(bundle, kSmallFiles);
        bundle->unload(true);
      }
    }
  }
}

TEST_F(BundleTest, HostileDirectoryFieldsDoNotCrash) {
  const std::string archive = zip_archive(kSmallFiles, true);
  // The zip tool adds no comment, so the end record is exactly the last 22 bytes.
  const std::size_t eocd = archive.size() - 22;
  const EntryLayout first = layout_of(archive).front();
  struct Case {
    const char* label;
    // Works on a copy of the archive. The functions hold `eocd` and `first` by reference, so they
    // are usable only within this test.
    std::function<void(std::string&)> patch;
  };
  const Case cases[] = {
      {"huge entry count",
       [&](std::string& a) {
         // Both counts, for this disk at 8 and in total at 10, are set alike so that they do not
         // contradict each other.
         put_le(a, eocd + 8, 2, 0xFFFF);
         put_le(a, eocd + 10, 2, 0xFFFF);
       }},
      {"huge directory size", [&](std::string& a) { put_le(a, eocd + 12, 4, 0xFFFFFFF0u); }},
      {"directory offset past the end",
       [&](std::string& a) { put_le(a, eocd + 16, 4, 0x7FFFFFFFu); }},
      {"NUL in a name",
       [&](std::string& a) {
         // Replaces the second character, so "a.txt" becomes an a, a NUL and "txt" in both
         // headers. The declared name length still covers all five bytes.
         a[first.central + 46 + 1] = '\0';
         a[first.local + 30 + 1] = '\0';
       }},
      {"name length past the directory",
       [&](std::string& a) { put_le(a, first.central + 28, 2, 0xFFFF); }},
      {"local header offset past the end",
       [&](std::string& a) { put_le(a, first.central + 42, 4, 0x7FFFFFF0u); }},
      {"compressed size past the end",
       [&](std::string& a) { patch_both_headers(a, first, 18, 20, 4, 0x7FFFFFF0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starting from an untouched copy keeps the damage of one case out of the next.
    std::string damaged = archive;
    c.patch(damaged);
    if (const std::shared_ptr<Bundle> bundle = open(bundle_file("hostile", damaged))) {
      expect_only_packed_bytes(bundle, kSmallFiles);
      bundle->unload(true);
    }
  }
}

}  // namespace
}  // namespace tarn::engine
