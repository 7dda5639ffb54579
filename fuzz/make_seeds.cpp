// Writes the small made-up part of the fuzzers' seed corpora: a few inputs per reader that
// reach its branches (encodings and byte-order marks, line ends, JSON of every wrong shape,
// bundles of every kind of entry). The build copies real files beside them.
//
//   fuzz_make_seeds OUT_DIR      writes OUT_DIR/<fuzzer>/generated/<n>
#include <sqlite3.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/engine/log.h"
#include "tarn/engine/settings.h"
#include "tarn/image/image.h"
#include "tarn/image/module_verdicts.h"
#include "tarn/signing/entry_index.h"
#include "tarn/signing/release_statement.h"
#include "tarn/signing/signing.h"
#include "tarn/tools/bundle_writer.h"
#include "tarn/version.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::byte> bytes_of(std::string_view text) {
  const auto* begin = reinterpret_cast<const std::byte*>(text.data());
  return {begin, begin + text.size()};
}

// Writes each input as its own file, numbered in order, under <out>/<fuzzer>/<folder>/.
void write_seeds(const fs::path& out, const char* fuzzer,
                 std::initializer_list<std::string_view> inputs, const char* folder = "generated") {
  const fs::path dir = out / fuzzer / folder;
  fs::create_directories(dir);
  int n = 0;
  for (const std::string_view input : inputs) {
    std::ofstream file(dir / std::to_string(n++), std::ios::binary);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
    if (!file) throw std::runtime_error("cannot write a seed under " + dir.string());
  }
}

using namespace std::string_view_literals;

// Text resources: every byte-order mark, and broken sequences in each encoding.
void text_seeds(const fs::path& out) {
  write_seeds(
      out, "fuzz_text",
      {""sv, "1.0.0"sv, "line one\nline two\r\n"sv, "\xEF\xBB\xBFh\xC3\xA9llo"sv,
       "\xFF\xFEh\0i\0\x00\xD8"sv, "\xFE\xFF\0h\0i\xDC\x00"sv, "\xFF\xFE\0\0h\0\0\0\x00\xD8\0\0"sv,
       "\0\0\xFE\xFF\0\0\0h\0\x11\0\0"sv, "\xC0\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82"sv,
       "\xEF\xBB"sv, "\xFF\xFE\0"sv, "\xF0\x9F\x98\x80\xE2\x80\xAE\x00."sv});
}

// One-line texts and paths: the first byte is the bound, then line ends, control bytes,
// broken UTF-8, invisible characters and path spellings.
void one_line_seeds(const fs::path& out) {
  write_seeds(
      out, "fuzz_one_line",
      {"\x40"
       "a\nb\r\nc\td\x1b[0m\x7f"sv,
       "\x08\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA8\xEF\xBB\xBF"sv, "\x02\xFF\xC0\xAF\xED\xA0\x80"sv,
       "\x10"
       "a\0/\0/\0.\0/\0b\0"sv,
       "\x10"
       ".\0.\0/\0a\0"sv,
       "\x10/\0/\0\x00\xD8"sv});
}

// Module manifests: line ends of every kind, empty lines, marks, names that are not there.
void manifest_seeds(const fs::path& out) {
  write_seeds(out, "fuzz_manifest_lines",
              {"A.dll.bytes\nB.dll.bytes\n"sv, "A\r\nB\rC\n\nD"sv, "\r\n\r\n"sv, "\n"sv, "\r"sv,
               "\xEF\xBB\xBF"
               "A.dll.bytes\r\n"sv,
               "\xFF\xFE"
               "A\0\r\0\n\0B\0"sv,
               "A.dll.bytes\0\nB"sv});
}

// Module verdicts: this build's, another build's, none passed, and lines of each wrong shape.
void verdicts_seeds(const fs::path& out) {
  tarn::image::ModuleVerdicts verdicts;
  verdicts.check = std::string(tarn::image::check_id());
  verdicts.passed = {{"Main.dll.bytes", {10752, 0x08e8bc0a}}, {"A b.dll", {0, 0}}};
  const std::string ours = tarn::image::format_verdicts(verdicts);
  verdicts.check = std::string(64, '0');
  const std::string other = tarn::image::format_verdicts(verdicts);
  verdicts.passed.clear();
  const std::string none = tarn::image::format_verdicts(verdicts);
  write_seeds(
      out, "fuzz_module_verdicts",
      {ours, other, none, ours + "pass 01 0000000g X\n", ours + ours.substr(ours.find("pass")),
       "tarn module verdicts 1\n"sv, ""sv, ours.substr(0, ours.size() - 1)});
}

// Scenes: the shape the engine reads, and each way a scene can be wrong.
void scene_seeds(const fs::path& out) {
  write_seeds(
      out, "fuzz_scene",
      {R"({"objects": [{"name": "Boot", "components": [{"type": "Boot", "fields": {"k": "v"}}]}]})"sv,
       R"({"objects": []})"sv, R"({"objects": [{"name": "A"}, {"name": "B", "components": []}]})"sv,
       R"({"objects": {}})"sv, R"({})"sv, R"([])"sv, R"({"objects": [1, "x", null]})"sv,
       R"({"objects": [{"name": ""}]})"sv, R"({"objects": [{"name": "A", "components": [7]}]})"sv,
       R"({"objects": [{"name": "A", "components": [{"type": "T", "fields": {"n": 1}}]}]})"sv,
       R"({"objects": [{"name": "A", "components": [{"type": "T", "fields": []}]}]})"sv,
       R"({"objects": [{"name": "\ud800\u0000", "components": [{"type": "\u00e9"}]}]})"sv,
       R"({"objects": [{"name": "A"})"sv, "\xEF\xBB\xBF{\"objects\": []}"sv, "\xFF\xFE{\0}\0"sv,
       R"([[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]])"sv, R"({"objects": [{"name": 1e999}]})"sv});
}

// app.json: the shape the engine reads, and each rule it enforces.
void app_json_seeds(const fs::path& out) {
  write_seeds(out, "fuzz_app_json",
              {R"({"name": "sample", "bootScene": "Boot", "expectedModules": ["A", "B"]})"sv,
               R"({"name": "x", "bootScene": "B", "expectedModules": []})"sv,
               R"({"name": "x", "bootScene": "B", "expectedModules": ["A", "A"]})"sv,
               R"({"name": "..", "bootScene": "B", "expectedModules": []})"sv,
               R"({"name": "a/b", "bootScene": "B", "expectedModules": []})"sv,
               R"({"name": "a\u0000b", "bootScene": "B", "expectedModules": []})"sv,
               R"({"name": "x", "bootScene": "", "expectedModules": [""]})"sv,
               R"({"name": "x", "bootScene": "B", "expectedModules": "A"})"sv,
               R"({"name": 3, "bootScene": null, "expectedModules": [{}]})"sv, R"({"name": "x"})"sv,
               R"([])"sv, ""sv, "{"sv, "\xEF\xBB\xBF{}"sv});
}

// Bundles: stored and deflated, empty, one and many entries, folders, a manifest with modules,
// text in other encodings, an entry of zero bytes, and other lead bytes.
void bundle_seeds(const fs::path& out) {
  const fs::path dir = out / "fuzz_bundle" / "generated";
  fs::create_directories(dir);
  using tarn::tools::BundleEntry;
  using tarn::tools::Compression;
  const std::vector<BundleEntry> code = {
      {"ModuleList", bytes_of("A.dll.bytes\nB.dll.bytes\n")},
      {"A.dll.bytes", bytes_of("MZ\x90\0\3\0\0\0"sv)},
      {"B.dll.bytes", bytes_of(std::string(300, 'B'))},
  };
  const std::vector<BundleEntry> assorted = {
      {"empty.txt", {}},
      {"dir/inner/utf16.txt", bytes_of("\xFF\xFEh\0i\0"sv)},
      {"Lobby.scene", bytes_of(R"({"objects": [{"name": "Lobby"}]})")},
      {"\xC3\xA9t\xC3\xA9.txt", bytes_of("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9")},
  };
  int n = 0;
  for (const Compression compression : {Compression::store, Compression::deflate}) {
    tarn::tools::write_bundle(dir / std::to_string(n++), code, compression);
    tarn::tools::write_bundle(dir / std::to_string(n++), assorted, compression);
  }
  tarn::tools::write_bundle(dir / std::to_string(n++), code, Compression::deflate,
                            {std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}});
  // An archive of no entries (the packer makes none): the lead bytes and an end record alone.
  write_seeds(out, "fuzz_bundle", {"TRN1PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv}, "by_hand");
}

// Settings files: a store the engine saved, and stores of other shapes made with SQLite
// itself (values of other types, a NULL key, a missing column, a journal mode the engine does
// not use, another table beside it).
void settings_seeds(const fs::path& out) {
  const fs::path dir = out / "fuzz_settings" / "generated";
  fs::create_directories(dir);
  {
    tarn::engine::Log log;
    tarn::engine::Settings settings(dir / "0", log);
    settings.set(u"originVersion", u"1.0.0");
    settings.set(u"h\u00e9", u"\U0001F600");
    settings.save();
  }
  const char* shapes[] = {
      "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
      "INSERT INTO settings VALUES('a', x'00ff'), ('b', 7), ('c', NULL), (NULL, 'x');",
      "CREATE TABLE settings(key TEXT PRIMARY KEY);",
      "PRAGMA journal_mode=WAL; CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE other(n); CREATE INDEX i ON other(n); INSERT INTO other VALUES(1);",
  };
  int n = 1;
  for (const char* sql : shapes) {
    const std::string file = (dir / std::to_string(n++)).string();
    sqlite3* db = nullptr;
    const bool made = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!made) throw std::runtime_error("cannot make the settings seed " + file);
  }
}

// Signatures and keys in minisign's format, made by the signing library with a fresh key
// pair: a public-key file, two keys for rotation, a bare key line, an unencrypted secret key,
// signatures whose
// trusted comments are a release statement, another JSON text and plain text.
void minisign_seeds(const fs::path& out) {
  namespace signing = tarn::signing;
  const signing::SecretKey first = signing::generate_secret_key();
  const signing::SecretKey second = signing::generate_secret_key();
  const std::string one = signing::public_key_file_text(first.public_key());
  const std::string two = one + signing::public_key_file_text(second.public_key());
  const std::string line = signing::public_key_line(first.public_key()) + "\r\n";
  const std::string plain_secret = signing::secret_key_file_text(first, std::nullopt);
  write_seeds(out, "fuzz_minisign_keys",
              {one, two, line, plain_secret, "untrusted comment: x\n\n"sv, "RWQ=\n"sv});

  const auto payload = bytes_of("a hot update's bytes");
  const signing::Digest digest = signing::digest(payload);
  const std::string statement = signing::release_statement_text("1.0.0", 7);
  write_seeds(
      out, "fuzz_minisig",
      {signing::sign(digest, first, statement),
       signing::sign(digest, second, R"({"app":"1.0.0","release":7,"app":"2"})"),
       signing::sign(digest, first, R"({"app":"","release":9007199254740993})"),
       signing::sign(digest, first, "timestamp:1700000000\tfile:code.bundle"),
       signing::sign(digest, first, std::string(signing::kMaxTrustedCommentBytes, 'x'), "")});

  const std::vector<signing::IndexedEntry> entries = {
      {"ModuleList", 9, signing::digest(bytes_of("Main.dll\n"))},
      {"Main.dll.bytes", payload.size(), digest}};
  const std::string index = signing::entry_index_text(entries);
  write_seeds(out, "fuzz_entry_index",
              {index, std::string(signing::kEntryIndexHeader) + "\n",
               index + "# 3 Main.dll.bytes\n", index.substr(0, index.size() - 1)});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--version") {
    std::printf("fuzz_make_seeds %s\n", TARN_VERSION);
    return 0;
  }
  if (argc != 2 || first == "--help") {
    std::fputs("usage: fuzz_make_seeds OUT_DIR\nWrites the made-up seed inputs of every fuzzer.\n",
               argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  try {
    const fs::path out = argv[1];
    text_seeds(out);
    one_line_seeds(out);
    manifest_seeds(out);
    verdicts_seeds(out);
    scene_seeds(out);
    app_json_seeds(out);
    bundle_seeds(out);
    settings_seeds(out);
    minisign_seeds(out);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
