// The table stream header, the table layout, the heaps and every reference in every row.
#include <gtest/gtest.h>

#include <sstream>

#include "image_test_support.h"
#include "mini_image.h"
#include "patch_cases.h"
#include "table_layout.h"
#include "table_schema.h"

namespace tarn::image::testing {
namespace {

using Code = ImageError::Code;
using Image = std::vector<std::byte>;

// Each call reads the file again, so a test can patch the image it gets without touching another
// test's.
Image shapes() {
  return read_file(fixture("ImageShapes.dll"));
}

// Column numbers, as in the tables' schemas.
constexpr std::uint8_t module_name = 1, module_mvid = 2;
// Columns count from 0: TypeDef's Flags are column 0, so its name is 1 and Extends is 3.
constexpr std::uint8_t type_name = 1, type_extends = 3, type_method_list = 5;
constexpr std::uint8_t field_signature = 2;
constexpr std::uint8_t interface_class = 0, interface_interface = 1;
constexpr std::uint8_t attribute_type = 1;

// The fixtures are small: every index is 2 bytes wide.
void put_cell(Image& i, std::uint8_t table, std::uint32_t row, std::uint8_t column,
              std::uint32_t value) {
  // Only two bytes are written, so `value` has to fit in 16 bits, heap sizes used as indexes
  // included.
  put_u16(i, cell(i, table, row, column), value);
}

// The header stores a row count only for tables that are present, in order of table number. The
// count's place is therefore the number of mask bits set below `table`: with tables 0, 1, 2 and 4
// present, table 4 has n = 3. The table itself must be present, or the offset found is that of a
// later table's count.
std::uint64_t row_count_offset(const Image& i, const Landmarks& at, std::uint8_t table) {
  std::size_t n = 0;
  // The mask of present tables is the 8 bytes at offset 8, read as two halves. The upper half is
  // widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const std::uint64_t valid =
      get_u32(i, at.tables_stream + 8) | std::uint64_t{get_u32(i, at.tables_stream + 12)} << 32;
  for (std::uint8_t id = 0; id < table; ++id) n += (valid >> id) & 1;
  return at.row_count_offsets.at(n);
}

TEST(TableHeader, FixtureHasNarrowHeaps) {
  const Image image = shapes();
  // Byte 6 holds the heap-size flags. Zero means 2-byte indexes into all three heaps, which
  // put_cell depends on.
  EXPECT_EQ(std::to_integer<int>(image[landmarks(image).tables_stream + 6]), 0);
}

// The patches use the header's fixed offsets: version at 4 and 5, heap flags at 6, table mask at 8
// to 15. A table's bit is byte * 8 + bit, so 0x20 in byte 13 is 5 * 8 + 5 = 45, table 0x2D, and
// 0x08 in byte 8 is table 3, FieldPtr. Where a case gives a text, the code alone would not tell
// which check refused the image.
TEST(TableHeader, DamagedHeaders) {
  expect_errors(
      shapes(),
      {
          {"reserved field",
           [](Image& i, const Landmarks& at) { i[at.tables_stream] = std::byte{1}; },
           Code::bad_tables, "reserved"},
          {"version 3.0",
           [](Image& i, const Landmarks& at) { i[at.tables_stream + 4] = std::byte{3}; },
           Code::bad_tables, "version 3.0"},
          {"version 2.1",
           [](Image& i, const Landmarks& at) { i[at.tables_stream + 5] = std::byte{1}; },
           Code::bad_tables},
          {"extra data flag",
           [](Image& i, const Landmarks& at) { i[at.tables_stream + 6] |= std::byte{0x40}; },
           Code::bad_tables, "extra data"},
          {"unknown table 0x2D",
           [](Image& i, const Landmarks& at) { i[at.tables_stream + 13] |= std::byte{0x20}; },
           Code::bad_tables, "unknown tables 0x200000000000"},
          {"unknown table 0x3F",
           [](Image& i, const Landmarks& at) { i[at.tables_stream + 15] |= std::byte{0x80}; },
           Code::bad_tables, "unknown tables"},
          {"a Ptr table in compressed metadata",
           [](Image& i, const Landmarks& at) { i[at.tables_stream + 8] |= std::byte{0x08}; },
           Code::bad_tables, "FieldPtr"},
          {"row count over 0xFFFFFF",
           [](Image& i, const Landmarks& at) {
             // One more than the largest row number a token's 24 bits can hold.
             put_u32(i, row_count_offset(i, at, table::type_def), 0x01000000);
           },
           Code::bad_tables, "over 0xFFFFFF"},
          {"tables past the stream",
           [](Image& i, const Landmarks& at) {
             // The largest count the limit allows, so the count check lets it through and the size
             // of the rows has to be what fails.
             put_u32(i, row_count_offset(i, at, table::type_def), 0x00FFFFFF);
           },
           Code::bad_tables, "runs past the end of the table stream"},
          {"row counts past the stream",
           [](Image& i, const Landmarks& at) {
             // With the next line this marks tables 0 to 0x2C as present, 45 in all and none
             // unknown, so 45 * 4 = 180 bytes of counts should follow the 24-byte header.
             put_u32(i, at.tables_stream + 8, 0xFFFFFFFF);
             // The patch after this one writes the stream's size, which stands in the 4 bytes
             // before its name. 28 leaves room for the header and a single count.
             put_u32(i, at.tables_stream + 12, 0x1FFF);
             // The counts would now run past a stream cut right after the header.
             put_u32(i, find(i, std::string("#~\0", 3), at.metadata) - 4, 28);
           },
           Code::truncated},
          {"no assembly record",
           [](Image& i, const Landmarks& at) {
             // The mask bit stays set, so the table is present but has no rows.
             put_u32(i, row_count_offset(i, at, table::assembly), 0);
           },
           Code::no_assembly, "the image has no assembly record"},
          {"empty Module table",
           [](Image& i, const Landmarks& at) {
             put_u32(i, row_count_offset(i, at, table::module), 0);
           },
           Code::bad_tables, "Module"},
      });
}

TEST(TableHeader, VersionOneAndMarkerBitsAreAccepted) {
  // Version 1.0 streams have the same tables; heap-size bits 0x20 and 0x80 mark
  // edit-and-continue deltas without changing the layout, and the run time ignores them.
  auto image = shapes();
  const auto at = landmarks(image);
  image[at.tables_stream + 4] = std::byte{1};
  // 0xA0 is 0x80 and 0x20 together. The three low bits that set the index widths stay clear, so
  // the tables still parse with the same row sizes.
  image[at.tables_stream + 6] |= std::byte{0xA0};
  expect_pass(image, "version 1.0 with marker bits");
}

// The layout is a function of the heap flags and row counts alone, so no image is needed and row
// counts far beyond the fixture's can be tried.
TEST(TableLayout, WidthsFollowRowCountsAndHeapFlags) {
  std::array<std::uint32_t, table::count> rows{};
  auto layout = compute_table_layout(0, rows);
  // Flags take 4 bytes; the name, namespace, Extends, field list and method list take 2 each, 14
  // in all.
  EXPECT_EQ(layout.tables[table::type_def].row_size, 4 + 2 + 2 + 2 + 2 + 2);
  // Hash algorithm 4, four version numbers of 2, flags 4, then public key, name and culture at 2
  // each: 22 bytes.
  EXPECT_EQ(layout.tables[table::assembly].row_size, 4 + 2 * 4 + 4 + 2 + 2 + 2);

  layout = compute_table_layout(wide_strings | wide_guids | wide_blobs, rows);
  // Generation stays at 2 bytes; the name and the three GUID indexes grow to 4, which makes 18.
  EXPECT_EQ(layout.tables[table::module].row_size, 2 + 4 + 4 * 3);

  // A simple index widens at 65536 rows of its target.
  rows[table::field] = 0xFFFF;
  EXPECT_EQ(compute_table_layout(0, rows).tables[table::field_layout].row_size, 4 + 2);
  // Row 0x10000 is the first row number that does not fit in 16 bits.
  rows[table::field] = 0x10000;
  EXPECT_EQ(compute_table_layout(0, rows).tables[table::field_layout].row_size, 4 + 4);

  // A coded index widens when any target reaches 1 << (16 - tag bits) rows.
  struct Case {
    std::uint8_t kind, target;
    std::uint32_t limit;
  };
  // Each limit is tried from both sides. TypeDefOrRef has 2 tag bits: row 16383 shifted by 2 is
  // 65532 and still fits in 16 bits, while row 16384 gives 65536 and does not. HasCustomAttribute
  // has 5 tag bits, so its limit is down at 2048 rows.
  for (const Case c : std::vector<Case>{{coded::type_def_or_ref, table::type_spec, 1u << 14},
                                        {coded::has_custom_attribute, table::method_spec, 1u << 11},
                                        {coded::member_ref_parent, table::module_ref, 1u << 13},
                                        {coded::has_semantics, table::property, 1u << 15},
                                        {coded::custom_attribute_type, table::member_ref, 1u << 13},
                                        {coded::resolution_scope, table::type_ref, 1u << 14}}) {
    // Clearing the counts leaves one populated target, so a change of width can come from that
    // table only.
    rows = {};
    rows[c.target] = c.limit - 1;
    EXPECT_EQ(compute_table_layout(0, rows).coded_width[c.kind], 2) << coded_kind(c.kind).name;
    rows[c.target] = c.limit;
    EXPECT_EQ(compute_table_layout(0, rows).coded_width[c.kind], 4) << coded_kind(c.kind).name;
  }
  // Unused tags of CustomAttributeType never widen it.
  rows = {};
  // Module is table number 0, the one an unused tag would point to if its slot were read as a
  // table number.
  rows[table::module] = 0xFFFFFF;
  EXPECT_EQ(compute_table_layout(0, rows).coded_width[coded::custom_attribute_type], 2);
}

// The prefix is written as text because std::uppercase would turn a generated one into 0X, while
// the messages have a small x and capital digits.
std::string hex(std::uint64_t v) {
  std::ostringstream out;
  out << "0x" << std::uppercase << std::hex << v;
  return out.str();
}

TEST(References, ExactMessageForAStringIndexPastTheHeap) {
  auto image = shapes();
  const auto at = landmarks(image);
  // An index equal to the heap's size is the smallest one past its end.
  put_cell(image, table::type_def, 2, type_name, static_cast<std::uint32_t>(at.strings_size));
  const auto result = validate_image(image);
  ASSERT_TRUE(std::holds_alternative<ImageError>(result));
  const auto& error = std::get<ImageError>(result);
  EXPECT_EQ(error.code, Code::bad_reference);
  // The error carries the file offset of the cell holding the index, not of the place the index
  // points to.
  EXPECT_EQ(error.offset, cell(image, table::type_def, 2, type_name));
  EXPECT_EQ(error.message, "string heap index " + hex(at.strings_size) +
                               " in TypeDef row 2 column TypeName is past the heap (size " +
                               hex(at.strings_size) + ")");
}

TEST(References, DamagedReferences) {
  // The cases below patch row 1 of InterfaceImpl and CustomAttribute. In an empty table that cell
  // would belong to whatever comes next, so the fixture must have such rows.
  const auto interfaces = rows(shapes(), table::interface_impl);
  ASSERT_GT(interfaces, 0u);
  ASSERT_GT(rows(shapes(), table::custom_attribute), 0u);
  expect_errors(
      shapes(),
      {
          {"module name past the heap",
           [](Image& i, const Landmarks& at) {
             put_cell(i, table::module, 1, module_name,
                      static_cast<std::uint32_t>(at.strings_size));
           },
           Code::bad_reference, "string heap index"},
          {"GUID index past the heap",
           [](Image& i, const Landmarks&) { put_cell(i, table::module, 1, module_mvid, 0x7FFF); },
           Code::bad_reference, "GUID heap index"},
          {"blob index past the heap",
           [](Image& i, const Landmarks& at) {
             put_cell(i, table::field, 1, field_signature,
                      static_cast<std::uint32_t>(at.blob_size));
           },
           Code::bad_reference, "blob"},
          {"coded index with an invalid tag",
           [](Image& i, const Landmarks&) {
             // The low 2 bits are the tag. 7 is row 1 with tag 3, and TypeDefOrRef defines only
             // tags 0 to 2.
             put_cell(i, table::type_def, 2, type_extends, 0x0007);
           },
           Code::bad_reference,
           "TypeDefOrRef coded index in TypeDef row 2 column Extends has tag 3"},
          {"coded index with a reserved tag",
           [](Image& i, const Landmarks&) {
             // Three tag bits here: row 1 with tag 1. Only tags 2 and 3, MethodDef and MemberRef,
             // are in use.
             put_cell(i, table::custom_attribute, 1, attribute_type, 1 << 3 | 1);
           },
           Code::bad_reference, "CustomAttributeType coded index"},
          {"coded index past its table",
           [](Image& i, const Landmarks&) {
             // Tag 1 selects TypeRef, and the row is the first one after its last.
             put_cell(i, table::type_def, 2, type_extends, (rows(i, table::type_ref) + 1) << 2 | 1);
           },
           Code::bad_reference, "TypeRef row"},
          {"null coded index where a row is required",
           [](Image& i, const Landmarks&) {
             // Zero is null in a coded index. Extends may be null, as a later test shows, but
             // Interface may not.
             put_cell(i, table::interface_impl, 1, interface_interface, 0);
           },
           Code::bad_reference, "InterfaceImpl row 1 column Interface"},
          {"null table index",
           [](Image& i, const Landmarks&) {
             // Class is a plain TypeDef index, not a coded one, so the message names row 0 of that
             // table.
             put_cell(i, table::interface_impl, 1, interface_class, 0);
           },
           Code::bad_reference, "TypeDef row 0"},
          {"table index past its table",
           [](Image& i, const Landmarks&) {
             put_cell(i, table::interface_impl, 1, interface_class, rows(i, table::type_def) + 1);
           },
           Code::bad_reference},
          {"method list past the end",
           [](Image& i, const Landmarks&) {
             // A run may start at rows + 1, which means it is empty, so rows + 2 is the first
             // start that is wrong.
             put_cell(i, table::type_def, 2, type_method_list, rows(i, table::method_def) + 2);
           },
           Code::bad_reference, "MethodDef row"},
          {"method list going back",
           [](Image& i, const Landmarks&) {
             const std::uint32_t last = rows(i, table::type_def);
             // Runs are given by their starts alone, each ending where the next begins, so the
             // starts must never decrease.
             put_cell(i, table::type_def, last, type_method_list, 1);
           },
           Code::bad_reference, "before the previous row's"},
      });
}

TEST(References, NullExtendsAndRunsEndingAtTheTableEndAreAccepted) {
  // Interfaces and System.Object extend nothing; a type with no methods after the last one
  // starts its run at rows + 1.
  auto image = shapes();
  put_cell(image, table::type_def, 2, type_extends, 0);
  const std::uint32_t last = rows(image, table::type_def);
  // Any methods the last type had now count as the previous type's, because that run ends where
  // this one starts.
  put_cell(image, table::type_def, last, type_method_list, rows(image, table::method_def) + 1);
  expect_pass(image, "null Extends, run at rows + 1");
}

// Heaps, made by hand so that each case changes exactly one thing.
struct HeapCase {
  std::string name;
  // Runs on the parts before they are laid out, so sizes and offsets in the built image follow
  // from the edit.
  std::function<void(MiniImage&)> edit;
  Code code;
  std::string message_part;
};

TEST(Heaps, DamagedHeaps) {
  const std::vector<HeapCase> cases = {
      {"#Strings not starting with its empty string",
       [](MiniImage& m) { m.strings.data[0] = std::byte{'x'}; }, Code::bad_stream, "#Strings"},
      {"a string with no NUL before the heap's end",
       [](MiniImage& m) {
         // The size before the append is the index the new string will have.
         const auto unterminated = static_cast<std::uint32_t>(m.strings.size());
         m.strings.text("abc");  // the heap now ends in "abc" (padding adds NULs: see below)
         // Name follows the 2-byte Generation, so its index is bytes 2 and 3 of the row, low byte
         // first.
         m.tables[table::module].data.data[2] = static_cast<std::byte>(unterminated);
         m.tables[table::module].data.data[3] = static_cast<std::byte>(unterminated >> 8);
       },
       Code::bad_reference, "column Name"},
      {"a blob with an invalid length",
       [](MiniImage& m) {
         const auto index = static_cast<std::uint32_t>(m.blobs.size());
         // A blob's length starts with the bits 0, 10 or 110. 0xE0 starts with 111 and so matches
         // no form.
         m.blobs.u8(0xE0).u8(0).u8(0).u8(0);
         // PublicKey starts at byte 16, after the hash algorithm (4), version (8) and flags (4).
         // Only its low byte is set, so the index has to stay below 256.
         m.tables[table::assembly].data.data[16] = static_cast<std::byte>(index);
       },
       Code::bad_reference, "Assembly row 1 column PublicKey"},
      {"a blob longer than the heap",
       [](MiniImage& m) {
         const auto index = static_cast<std::uint32_t>(m.blobs.size());
         // 0x7F is a one-byte length of 127, with just two bytes of content written after it.
         m.blobs.u8(0x7F).u8(1).u8(2);
         m.tables[table::assembly].data.data[16] = static_cast<std::byte>(index);
       },
       Code::bad_reference, "blob"},
      {"a GUID past the heap",
       [](MiniImage& m) { m.tables[table::module].data.data[4] = std::byte{2}; },
       Code::bad_reference, "GUID heap index 0x2"},
      {"two assembly records",
       [](MiniImage& m) {
         auto& assembly = m.tables[table::assembly];
         // The row is copied to a vector of its own first, since appending a buffer to itself
         // could move it while it is being read. The row count is kept apart from the bytes and
         // has to be raised too.
         assembly.data.append(std::vector<std::byte>(assembly.data.data));
         assembly.rows = 2;
       },
       Code::bad_tables, "2 assembly records"},
  };
  for (const auto& c : cases) {
    auto mini = MiniImage::minimal();
    c.edit(mini);
    // Taken after the edit, so that the streams hold the edited tables and heaps.
    auto streams = mini.streams();
    // Keep #Strings unpadded, so that a string at its very end is really unterminated.
    streams[1].data = mini.strings.data;
    const auto result = validate_image(mini.build(streams));
    const auto* error = std::get_if<ImageError>(&result);
    // A case that passes has no error to look at; it is recorded and the remaining cases still
    // run.
    if (error == nullptr) {
      ADD_FAILURE() << c.name << ": passed";
      continue;
    }
    EXPECT_EQ(error->code, c.code) << c.name << ": " << describe(*error);
    EXPECT_NE(error->message.find(c.message_part), std::string::npos)
        << c.name << ": " << error->message;
  }
}

TEST(Heaps, MissingStringHeapRejectsEvenIndexZero) {
  // The run time asserts on any string index when #Strings is empty, 0 included.
  auto mini = MiniImage::minimal();
  auto streams = mini.streams();
  // Position 1 is #Strings, the same place the heap cases above replace.
  streams.erase(streams.begin() + 1);
  const auto result = validate_image(mini.build(streams));
  ASSERT_TRUE(std::holds_alternative<ImageError>(result));
  EXPECT_EQ(std::get<ImageError>(result).code, Code::bad_reference);
}

TEST(Heaps, ExtraModuleRowsAreAccepted) {
  // The run time reads only the first Module row.
  auto mini = MiniImage::minimal();
  auto& module = mini.tables[table::module];
  // The second row repeats the first, so its references are as good as the first's and only the
  // number of rows differs. For Assembly the same edit is an error.
  module.data.append(std::vector<std::byte>(module.data.data));
  module.rows = 2;
  expect_pass(mini.build(), "two Module rows");
}

}  // namespace
}  // namespace tarn::image::testing
