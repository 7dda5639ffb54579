// The PE/COFF headers, the CLI header, the metadata root and the stream headers.
#include <gtest/gtest.h>

#include <cstring>

#include "image_test_support.h"
#include "patch_cases.h"

namespace tarn::image::testing {
namespace {

using Code = ImageError::Code;
using Image = std::vector<std::byte>;

// Reads the fixture again on each call, so a test may damage the bytes it gets without affecting
// another test.
Image counter() {
  return read_file(fixture("IlCounter.dll"));
}

std::vector<std::byte> text_bytes(std::string_view text) {
  std::vector<std::byte> out;
  for (const char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

// Overwrites in place and never resizes, so every other offset in the image stays valid. No NUL is
// added: a caller that shortens a name must put one in the text. at() throws if the text would run
// past the image.
void write_text(Image& image, std::uint64_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    image.at(offset + i) = static_cast<std::byte>(text[i]);
}

// Offset of the stream header whose name is `name` (the header starts 8 bytes before it).
std::uint64_t stream_name(const Image& image, const Landmarks& at, std::string_view name) {
  // The NUL is part of what is searched for, so a longer name that merely begins with this one
  // does not match. The search starts at the metadata, which skips equal bytes in the headers
  // before it.
  std::string with_nul(name);
  with_nul.push_back('\0');
  return find(image, with_nul, at.metadata);
}

TEST(Headers, InputsThatAreNoImageAtAll) {
  struct Case {
    std::string name;
    Image bytes;
    Code code;
  };
  Image elf(64);
  // The literal is split after \x7F because E is a hex digit and would otherwise be read as part
  // of the escape. The count of 7 leaves out the literal's own NUL, and the rest of the 64 bytes
  // stay zero.
  std::memcpy(elf.data(),
              "\x7F"
              "ELF\x02\x01\x01",
              7);
  // Inputs of zero to two bytes end before the headers can be read and must give truncated, even
  // with a correct MZ. The longer ones start with the wrong bytes and must give not_pe.
  const std::vector<Case> cases = {
      {"empty", {}, Code::truncated},
      {"one byte", text_bytes("M"), Code::truncated},
      {"MZ only", text_bytes("MZ"), Code::truncated},
      {"ELF header", elf, Code::not_pe},
      {"text", text_bytes(std::string(200, 'x') + "\nplain text, not an image\n"), Code::not_pe},
  };
  for (const auto& c : cases) {
    const auto result = validate_image(c.bytes);
    // This must be an ASSERT: std::get below throws if the result holds no ImageError. A failure
    // here ends the whole test, so the later cases do not run.
    ASSERT_TRUE(std::holds_alternative<ImageError>(result)) << c.name;
    EXPECT_EQ(std::get<ImageError>(result).code, c.code) << c.name;
    EXPECT_FALSE(std::get<ImageError>(result).message.empty()) << c.name;
  }
}

// Some values sit right at a limit. 97 sections is one over the maximum of 96, while 90 is
// allowed, so that case must fail on the table's length instead: 90 headers of 40 bytes take 3600.
// A directory count of 14 leaves only indexes 0 to 13, so the CLI entry, index 14, is absent. A
// count of 0x10000 needs 0x80000 bytes, more than the 16-bit optional header size can express.
TEST(Headers, DamagedPeAndCoffHeaders) {
  expect_errors(
      counter(),
      {
          {"no MZ", [](Image& i, const Landmarks&) { i[0] = std::byte{'X'}; }, Code::not_pe, "MZ"},
          {"e_lfanew past the end",
           [](Image& i, const Landmarks&) {
             // The file size is the first offset past the last byte, so not even one byte of the
             // PE signature can be read. The next case uses 0xFFFFFFFE, where adding the 4
             // signature bytes in 32 bits would wrap to 2 and look valid.
             put_u32(i, 0x3C, static_cast<std::uint32_t>(i.size()));
           },
           Code::truncated, "PE signature"},
          {"e_lfanew near 4 GiB", [](Image& i, const Landmarks&) { put_u32(i, 0x3C, 0xFFFFFFFE); },
           Code::truncated},
          {"no PE signature",
           [](Image& i, const Landmarks& at) { i[at.lfanew + 1] = std::byte{0}; }, Code::not_pe,
           "PE signature"},
          {"no sections", [](Image& i, const Landmarks& at) { put_u16(i, at.lfanew + 6, 0); },
           Code::bad_section},
          {"97 sections", [](Image& i, const Landmarks& at) { put_u16(i, at.lfanew + 6, 97); },
           Code::bad_section, "more than 96"},
          {"optional header past the file",
           [](Image& i, const Landmarks& at) { put_u16(i, at.lfanew + 20, 0xFFFF); },
           Code::truncated, "optional header"},
          {"optional header magic",
           [](Image& i, const Landmarks& at) { put_u16(i, at.optional_header, 0x107); },
           Code::not_pe, "PE32"},
          {"too few data directories",
           [](Image& i, const Landmarks& at) { put_u32(i, at.optional_header + 92, 14); },
           Code::no_cli_header},
          {"data directories past the optional header",
           [](Image& i, const Landmarks& at) { put_u32(i, at.optional_header + 92, 0x10000); },
           Code::not_pe},
          {"section table past the file",
           [](Image& i, const Landmarks& at) { put_u16(i, at.lfanew + 6, 90); }, Code::truncated,
           "section table"},
          {"section data past the file",
           [](Image& i, const Landmarks& at) { put_u32(i, at.section_table + 20, 0x7FFFFFF0); },
           Code::bad_section, "outside the file"},
          {"section size wraps",
           [](Image& i, const Landmarks& at) { put_u32(i, at.section_table + 16, 0xFFFFFFFF); },
           Code::bad_section},
      });
}

// A data directory is a 32-bit address followed by a 32-bit size, so entry 14 has its address at
// 96 + 14 * 8 = 208 in the optional header and its size at 212. The directories inside the CLI
// header have the same layout: metadata at 8, resources at 24 and strong name at 32, each with its
// size 4 bytes later.
TEST(Headers, DamagedCliHeader) {
  // Data directory 14 of the PE32 optional header.
  constexpr std::uint64_t cli_directory = 96 + 14 * 8;
  expect_errors(
      counter(),
      {
          {"no CLI header",
           [](Image& i, const Landmarks& at) {
             // Address and size are both cleared, which is how PE marks a directory as absent. The
             // cases below change one of the two, so the entry is present but wrong.
             put_u32(i, at.optional_header + cli_directory, 0);
             put_u32(i, at.optional_header + cli_directory + 4, 0);
           },
           Code::no_cli_header, "the image has no CLI header"},
          {"CLI header directory too small",
           [](Image& i, const Landmarks& at) {
             // Eight bytes cannot hold the CLI header, which takes 72. A later case leaves the
             // directory alone and lowers the size stored in the header itself.
             put_u32(i, at.optional_header + cli_directory + 4, 8);
           },
           Code::no_cli_header},
          {"CLI header outside the sections",
           [](Image& i, const Landmarks& at) {
             put_u32(i, at.optional_header + cli_directory, 0x00F00000);
           },
           Code::no_cli_header, "not inside"},
          {"CLI header says it is small",
           [](Image& i, const Landmarks& at) { put_u32(i, at.cli_header, 16); },
           Code::no_cli_header},
          {"empty metadata directory",
           [](Image& i, const Landmarks& at) { put_u32(i, at.cli_header + 12, 0); },
           Code::bad_metadata_root},
          {"metadata outside the sections",
           [](Image& i, const Landmarks& at) { put_u32(i, at.cli_header + 8, 0x00F00000); },
           Code::bad_section, "metadata"},
          {"metadata past its section",
           [](Image& i, const Landmarks& at) { put_u32(i, at.cli_header + 12, 0x00100000); },
           Code::bad_section, "runs past the end of section"},
          {"strong-name signature outside the sections",
           [](Image& i, const Landmarks& at) {
             // The size is set along with the address so that the directory is not empty, whatever
             // the fixture holds there.
             put_u32(i, at.cli_header + 32, 0x00F00000);
             put_u32(i, at.cli_header + 36, 128);
           },
           Code::bad_section, "strong-name"},
          {"resources past their section",
           [](Image& i, const Landmarks& at) {
             // The range would run from 0x2000 to 0x102000, so its length is what carries it past
             // the section.
             put_u32(i, at.cli_header + 24, 0x2000);
             put_u32(i, at.cli_header + 28, 0x00100000);
           },
           Code::bad_section, "resources"},
      });
}

// The version length is at offset 12 of the root and the version text at 16. 13 breaks the
// multiple-of-4 rule; 0xFFFFFFFC keeps it, so only a bounds check can refuse it, and in 32 bits 16
// + 0xFFFFFFFC would wrap to 12. A metadata size of 20 ends 4 bytes after the version length.
TEST(Headers, DamagedMetadataRoot) {
  expect_errors(
      counter(),
      {
          {"bad signature", [](Image& i, const Landmarks& at) { i[at.metadata] = std::byte{0}; },
           Code::bad_metadata_root, "0x424A5342"},
          {"version length not a multiple of 4",
           [](Image& i, const Landmarks& at) { put_u32(i, at.metadata + 12, 13); },
           Code::bad_metadata_root},
          {"version length past the metadata",
           [](Image& i, const Landmarks& at) { put_u32(i, at.metadata + 12, 0xFFFFFFFC); },
           Code::bad_metadata_root},
          {"metadata cut inside the root",
           [](Image& i, const Landmarks& at) { put_u32(i, at.cli_header + 12, 20); },
           Code::bad_metadata_root},
          {"more stream headers than there are",
           [](Image& i, const Landmarks& at) {
             // The streams' bytes are then read as headers, and name ranges outside the root.
             const std::uint64_t count = at.metadata + 16 + get_u32(i, at.metadata + 12) + 2;
             // The stream count follows the version text and two bytes of flags. With a version
             // length of 12 it would be at 16 + 12 + 2 = 30 from the root.
             put_u16(i, count, 0x4000);
           },
           Code::bad_stream},
      });
}

// A stream header is a 32-bit offset, a 32-bit size and then the name. stream_name gives the
// position of the name, so subtracting 8 reaches the offset and subtracting 4 the size.
TEST(Headers, DamagedStreamHeaders) {
  expect_errors(
      counter(),
      {
          {"stream offset past the metadata",
           [](Image& i, const Landmarks& at) {
             // Stream offsets count from the metadata root, so this one starts 4 bytes past the
             // end of the metadata.
             put_u32(i, stream_name(i, at, "#Strings") - 8,
                     static_cast<std::uint32_t>(at.metadata_size + 4));
           },
           Code::bad_stream, "lies outside the metadata"},
          {"stream size past the metadata",
           [](Image& i, const Landmarks& at) {
             // The size alone would just fit, but the stream starts after the root, so offset plus
             // size runs past the end.
             put_u32(i, stream_name(i, at, "#Blob") - 4,
                     static_cast<std::uint32_t>(at.metadata_size));
           },
           Code::bad_stream, "#Blob"},
          {"stream size wraps",
           [](Image& i, const Landmarks& at) {
             // In 32 bits, offset + 0xFFFFFFFF wraps to offset - 1, which would look like an end
             // inside the metadata.
             put_u32(i, stream_name(i, at, "#~") - 4, 0xFFFFFFFF);
           },
           Code::bad_stream},
          {"stream name without NUL",
           [](Image& i, const Landmarks& at) {
             // The 32 letters fill the longest name the format allows, NUL included, and also
             // overwrite whatever follows the short original name.
             write_text(i, stream_name(i, at, "#Strings"), std::string(32, 'A'));
           },
           Code::bad_metadata_root, "NUL"},
          {"duplicate table stream",
           [](Image& i, const Landmarks& at) {
             // The length 4 is given because a string built from the literal alone would stop at
             // the first NUL. Four bytes replace "#US" and its NUL exactly, so the next header
             // stays where it was.
             write_text(i, stream_name(i, at, "#US"), std::string("#~\0\0", 4));
           },
           Code::bad_stream, "duplicate"},
          {"uncompressed tables",
           [](Image& i, const Landmarks& at) { write_text(i, stream_name(i, at, "#~"), "#-"); },
           Code::bad_stream, "#-"},
          {"edit-and-continue stream",
           [](Image& i, const Landmarks& at) {
             // The new name is one letter shorter than "#GUID", so its NUL lands on the D. Without
             // it the name would read "#JTDD".
             write_text(i, stream_name(i, at, "#GUID"), std::string("#JTD\0", 5));
           },
           Code::bad_stream, "#JTD"},
          {"debug stream",
           [](Image& i, const Landmarks& at) {
             write_text(i, stream_name(i, at, "#GUID"), std::string("#Pdb\0", 5));
           },
           Code::bad_stream, "#Pdb"},
          {"no table stream",
           [](Image& i, const Landmarks& at) { write_text(i, stream_name(i, at, "#~"), "#X"); },
           Code::bad_stream, "no #~"},
      });
}

TEST(Headers, UnknownStreamsAreSkipped) {
  // The run time never reads a stream it does not know, so its name and content are harmless.
  auto image = counter();
  const Landmarks at = landmarks(image);
  // "#XY" is as long as "#US", so the old NUL still ends the name and no header moves. The image
  // is then left with no #US stream, and must still pass.
  write_text(image, stream_name(image, at, "#US"), "#XY");
  expect_pass(image, "#US renamed #XY");
}

}  // namespace
}  // namespace tarn::image::testing
