// The catalogue's word for each entry of the second list (class, interface, delegate, structure,
// enumeration) against the type that the run time loads under that name.
#include <gtest/gtest.h>

#include <map>

#include "catalogue.h"
#include "probe.h"
#include "type_ref.h"

namespace tarn::reftype_test {
namespace {

// Splits the build's '|'-separated list: "a|b" gives the paths a and b. The piece after the last
// separator is added before the loop breaks.
std::vector<std::filesystem::path> catalogue_files() {
  std::vector<std::filesystem::path> files;
  const std::string list = TARN_REFTYPE_CATALOGUE;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto semi = list.find('|', start);
    files.emplace_back(
        list.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return files;
}

// The final return is reached only by a value outside the enumerators; its "?" would then show up
// as a mismatch in the comparison.
const char* word(reftype_gen::Kind k) {
  switch (k) {
    case reftype_gen::Kind::class_:
      return "class";
    case reftype_gen::Kind::interface_:
      return "interface";
    case reftype_gen::Kind::delegate_:
      return "delegate";
    case reftype_gen::Kind::struct_:
      return "struct";
    case reftype_gen::Kind::enum_:
      return "enum";
  }
  return "?";
}

TEST(RegistryCatalogue, EveryEntryIsOfTheKindTheCatalogueStates) {
  const auto catalogue = reftype_gen::read_catalogue(catalogue_files());
  std::map<std::string, std::string> stated;
  for (const auto& d : catalogue.types) {
    // Entries of origin "module" are left out, because the probe is expected to list the others
    // only.
    if (d.origin != "module") stated[reftype_gen::display_name(d.type)] = word(d.kind);
  }
  std::map<std::string, std::string> loaded;
  for (const auto& line : lines(probe("Type2EntryKinds"))) {
    const auto f = fields(line);
    ASSERT_EQ(f.size(), 2u) << line;
    loaded[f[0]] = f[1];
  }
  // The map keeps one entry per name, so a name reported twice would bring the size below 667.
  // Comparing whole maps then catches missing names, extra names and differing kinds alike.
  EXPECT_EQ(loaded.size(), 667u);
  EXPECT_EQ(loaded, stated);
}

}  // namespace
}  // namespace tarn::reftype_test
