// tarn-bench-floor: the least a process can do to load a set of modules into Mono, for the
// boot benchmark to measure against. It starts Mono, then for each module (a loose file, or
// with --bundle an entry of a code bundle, inflated as needed) reads the bytes and hands
// them to Mono: mono_image_open_from_data_with_name, then mono_assembly_load_from_full.
// Nothing is checked and nothing else runs. The time of the load phase goes to standard
// output as "load-ms: <milliseconds>".
#include <mono/jit/jit.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/image.h>
#include <mono/metadata/mono-config.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: tarn-bench-floor [--bundle BUNDLE] NAME...\n"
    "Loads each module NAME into Mono, in order: from the loose file NAME, or with --bundle\n"
    "from the entry NAME of BUNDLE (four lead bytes, then a ZIP archive). Prints the time of\n"
    "the load phase as \"load-ms: N\". Exit status 0 when every module loaded.\n";

bool read_file(const char* path, std::vector<char>& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bool read = std::fseek(file, 0, SEEK_END) == 0;
  const long size = read ? std::ftell(file) : -1;
  read = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
  if (read) {
    out.resize(static_cast<std::size_t>(size));
    read = std::fread(out.data(), 1, out.size(), file) == out.size();
  }
  std::fclose(file);
  return read;
}

bool read_entry(zip_t* archive, const char* name, std::vector<char>& out) {
  zip_stat_t st;
  if (zip_stat(archive, name, 0, &st) != 0) return false;
  zip_file_t* file = zip_fopen(archive, name, 0);
  if (file == nullptr) return false;
  out.resize(st.size);
  const zip_int64_t got = zip_fread(file, out.data(), st.size);
  zip_fclose(file);
  return got == static_cast<zip_int64_t>(st.size);
}

}  // namespace

int main(int argc, char** argv) {
  const char* bundle_path = nullptr;
  std::vector<const char*> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("tarn-bench-floor 1");
      return 0;
    }
    if (std::strcmp(argv[i], "--bundle") == 0 && i + 1 < argc) {
      bundle_path = argv[++i];
    } else {
      names.push_back(argv[i]);
    }
  }
  zip_t* archive = nullptr;
  if (bundle_path != nullptr) {
    // The bundle's four lead bytes come before the archive.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(bundle_path, 4, -1, &error);
    archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
      std::fprintf(stderr, "tarn-bench-floor: %s: %s\n", bundle_path, zip_error_strerror(&error));
      return 1;
    }
  }

  mono_config_parse(nullptr);
  MonoDomain* domain = mono_jit_init_version("floor", "v4.0.30319");
  if (domain == nullptr) return 1;

  const auto start = std::chrono::steady_clock::now();
  std::vector<char> bytes;
  for (const char* name : names) {
    const bool read =
        archive != nullptr ? read_entry(archive, name, bytes) : read_file(name, bytes);
    if (!read) {
      std::fprintf(stderr, "tarn-bench-floor: %s: cannot be read\n", name);
      return 1;
    }
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoImage* image = mono_image_open_from_data_with_name(
        bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1, &status, 0, name);
    if (image == nullptr || status != MONO_IMAGE_OK) {
      std::fprintf(stderr, "tarn-bench-floor: %s: Mono cannot open it\n", name);
      return 1;
    }
    MonoAssembly* assembly = mono_assembly_load_from_full(image, name, &status, 0);
    mono_image_close(image);
    if (assembly == nullptr) {
      std::fprintf(stderr, "tarn-bench-floor: %s: Mono does not load it\n", name);
      return 1;
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("load-ms: %.3f\n", ms);
  std::fflush(stdout);
  // As a short-lived tool would end: without waiting for Mono's shutdown.
  std::_Exit(0);
}
