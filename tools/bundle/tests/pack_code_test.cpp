// tarn-bundle pack-code over modules that mcs compiled at build time (fixtures/code_set).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarn/engine/bundle.h"
#include "tarn/engine/text.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"
#include "tarn_bundle_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::bundle_tests::tarn_bundle;
using tarn::test_support::contains;
using tarn::test_support::ProcessResult;
using tarn::test_support::read_file;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

// A name may carry a subfolder, as in "old/Quarry.dll". The string returned is the very path
// handed to the tool, so tests also build the messages they expect from it.
std::string fixture(const std::string& name) {
  return (fs::path(TARN_CODE_SET_DIR) / name).string();
}

// The text of one entry of a bundle, read as the engine reads it.
std::string entry_text(const fs::path& bundle_file, const std::string& name) {
  // Filled when open fails and passed back inside the text, so a bundle that does not open shows
  // its reason in the caller's failed comparison.
  std::string why;
  auto bundle =
      tarn::engine::Bundle::open(tarn::engine::from_utf8(bundle_file.string()), 4, 0, why);
  if (!bundle) return "(bundle does not open: " + why + ")";
  const auto resource = bundle->load_text(tarn::engine::from_utf8(name));
  // The bytes are copied into a string before the bundle is unloaded, so the result does not
  // depend on the resource. The length comes from size(), because a module holds zero bytes that
  // would cut a C string short. A missing entry gives a text that names it, which differs from
  // what the tests expect.
  std::string text = resource && resource->bytes()
                         ? std::string(reinterpret_cast<const char*>(resource->bytes()->data()),
                                       resource->bytes()->size())
                         : "(no entry " + name + ")";
  bundle->unload(true);
  return text;
}

// GoogleTest builds a new object of this class for each test, so each has its own temporary folder
// and starts with no bundle at out(). Runs within one test share that path, and a later one finds
// what an earlier one wrote.
class PackCode : public ::testing::Test {
 protected:
  std::string out() const { return (dir_ / "code.bundle").string(); }
  // tarn-bundle pack-code into out(), `args` after it.
  ProcessResult pack_code(const std::vector<std::string>& args) const {
    // The output path comes right after the command. What follows it may mix modules and options,
    // so a table row can put --managed among its modules.
    std::vector<std::string> argv = {"pack-code", out()};
    argv.insert(argv.end(), args.begin(), args.end());
    return tarn_bundle(argv);
  }
  TempDir dir_;
};

// Spool, Kiln, Quarry go in and Spool, Quarry, Kiln come out: Quarry moves ahead of Kiln, and
// Spool stays first. The entry names drop the folder, so old/Quarry.dll becomes Quarry.dll.bytes.
TEST_F(PackCode, PutsEachModuleAfterTheModulesItReferencesAndKeepsTheGivenOrderOtherwise) {
  // Kiln needs Quarry but is given first; Spool needs nothing and keeps its place.
  const ProcessResult r = tarn_bundle(
      {"pack-code", out(), fixture("Spool.dll"), fixture("Kiln.dll"), fixture("old/Quarry.dll")});
  // This one is an ASSERT because the checks below read the bundle, which a failed run does not
  // write.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(entry_text(out(), "ModuleList"), "Spool.dll.bytes\nQuarry.dll.bytes\nKiln.dll.bytes\n");
  // A PE file begins with the two letters MZ, so this shows that the entry holds the module itself
  // and not a name or a path.
  EXPECT_EQ(entry_text(out(), "Quarry.dll.bytes").substr(0, 2), "MZ");
  // Standard output lists assembly names without any suffix, in the order of the manifest.
  EXPECT_TRUE(contains(r.out, "Spool Quarry Kiln")) << r.out;

  const ProcessResult check = tarn_bundle({"check", out()});
  EXPECT_EQ(check.exit_code, 0) << check.err;
}

TEST_F(PackCode, NamesAreOverridable) {
  // The suffix follows the assembly name and takes the place of the default ".dll.bytes": with
  // ".dll", Spool is stored as Spool.dll, not as Spool.dll.dll. The manifest lists that same
  // stored name.
  const ProcessResult r = tarn_bundle({"pack-code", out(), fixture("Spool.dll"), "--manifest-name",
                                       "Modules.txt", "--entry-suffix", ".dll"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(entry_text(out(), "Modules.txt"), "Spool.dll\n");
  EXPECT_EQ(entry_text(out(), "Spool.dll").substr(0, 2), "MZ");

  // The manifest has one name to a line, so a suffix with a line end in it would break one name
  // over two lines. It is refused as a wrong option with exit code 2, where faults in the modules
  // give 1.
  const ProcessResult line_end =
      tarn_bundle({"pack-code", out(), fixture("Spool.dll"), "--entry-suffix", ".dll\n"});
  EXPECT_EQ(line_end.exit_code, 2) << line_end.err;
}

TEST_F(PackCode, ReferencesResolveThroughManagedFolders) {
  // Quarry shipped in managed/ instead of the set: found there, and its members checked there.
  const std::string managed_old = fixture("old");
  // The two folders hold different builds of Quarry. Chisel uses members that the new one has and
  // the old one lacks, while Kiln is content with the old one.
  const std::string managed_new = fixture("new");
  EXPECT_EQ(
      tarn_bundle({"pack-code", out(), fixture("Kiln.dll"), "--managed", managed_old}).exit_code,
      0);
  // --managed takes one folder: a module given after it is still a module.
  EXPECT_EQ(
      tarn_bundle({"pack-code", out(), "--managed", managed_new, fixture("Chisel.dll")}).exit_code,
      0);
  // Quarry satisfied the reference from the managed folder but was not packed, so the manifest
  // lists Chisel alone. The text also shows that this run replaced the bundle Kiln was packed into
  // just above.
  EXPECT_EQ(entry_text(out(), "ModuleList"), "Chisel.dll.bytes\n");
  // The bundle from the run before is still at out(), so this refusal is judged by its exit code
  // and its messages, not by a missing file.
  const ProcessResult stale =
      tarn_bundle({"pack-code", out(), fixture("Chisel.dll"), "--managed", managed_old});
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_TRUE(contains(stale.err, "Quarry.Stone::Polish")) << stale.err;
  // The message has to name the folder whose Quarry was checked, since that is the copy a user
  // would need to replace.
  EXPECT_TRUE(contains(stale.err, managed_old)) << stale.err;
}

TEST_F(PackCode, RefusesABrokenSetListingEveryFaultAndWritesNothing) {
  // The name looks like a module's but the content is plain text, so the refusal has to come from
  // reading the file and not from its extension.
  const std::string text_file = (dir_ / "Notes.dll").string();
  write_file(text_file, "not a module");
  const std::string system_file = fixture("clash/System.dll");
  // Each row is one broken set with the texts its refusal must contain. In the newer-build row,
  // Quarry does have a Weigh, but as int32(int32) where Chisel calls int64(int64), so a member has
  // to match by its whole signature and the message shows the one that was found. In the cycle row
  // the path ends on the module it began with, and a use in each direction explains why the two
  // depend on each other.
  const struct {
    const char* what;
    std::vector<std::string> args;    // modules and options
    std::vector<std::string> faults;  // each must be on one line of standard error
  } cases[] = {
      {"a missing reference",
       {fixture("Kiln.dll")},
       {"Kiln (" + fixture("Kiln.dll") +
        "): references assembly Quarry (used by Kiln.Oven::Fire)"}},
      {"members only a newer build has",
       {fixture("old/Quarry.dll"), fixture("Chisel.dll")},
       {"Chisel.Carver::Shape uses method Quarry.Stone::Polish instance void()",
        "Chisel.Carver::Shape uses method Quarry.Stone::Weigh instance int64(int64), which Quarry "
        "(" +
            fixture("old/Quarry.dll") + ") does not have; it has method instance int32(int32)"}},
      {"a cycle",
       {fixture("Ring.dll"), fixture("Latch.dll")},
       {"cycle", "Ring -> Latch -> Ring", "Ring.Band::Closed uses Latch.Hook::Hold",
        "Latch.Hook::Hold uses Ring.Band::Size"}},
      {"two modules with one name",
       {fixture("old/Quarry.dll"), fixture("new/Quarry.dll")},
       {fixture("new/Quarry.dll") + ": assembly Quarry is already in the set, from " +
        fixture("old/Quarry.dll")}},
      {"a file name that is not the assembly's",
       {fixture("misnamed/Gravel.dll")},
       {fixture("misnamed/Gravel.dll") + ": holds assembly Quarry, so its file must be named "
                                         "Quarry.dll"}},
      {"a file that is no module", {text_file}, {text_file + ": does not parse"}},
      {"a module that a --managed folder holds too",
       {fixture("old/Quarry.dll"), "--managed", fixture("new")},
       {fixture("old/Quarry.dll") + ": assembly Quarry is also " + fixture("new/Quarry.dll")}},
      {"a module named as one of the class library",
       {system_file},
       {system_file + ": assembly System is also a module of the class library"}},
      {"a file that is missing", {fixture("Nowhere.dll")}, {"Nowhere.dll: cannot be read"}},
  };
  // All rows use the same out(). None may create it, so a row that wrote a bundle would make the
  // existence check fail for itself and for the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = pack_code(c.args);
    // EXPECT lets the remaining faults and rows be checked after a mismatch, and the trace above
    // tells which row it was.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    for (const std::string& fault : c.faults) {
      EXPECT_TRUE(contains(r.err, fault)) << "wanted: " << fault << "\ngot:\n" << r.err;
    }
    EXPECT_TRUE(contains(r.err, "not written")) << r.err;
    EXPECT_FALSE(fs::exists(out()));
  }
}

// Four modules give three faults. The cycle between Ring and Latch counts as one, and Kiln and
// Chisel each add one for the missing Quarry: 1 + 1 + 1 = 3. A fault of one kind must not hide
// those of another.
TEST_F(PackCode, ListsFaultsOfDifferentKindsTogether) {
  const ProcessResult r =
      tarn_bundle({"pack-code", out(), fixture("Ring.dll"), fixture("Latch.dll"),
                   fixture("Kiln.dll"), fixture("Chisel.dll")});
  EXPECT_EQ(r.exit_code, 1);
  // The elements of a braced list in a range-for must all have one type. The plain literals are
  // therefore wrapped in std::string to match the two that are built by concatenation.
  for (const std::string& fault :
       {std::string("Ring -> Latch -> Ring"),
        "Kiln (" + fixture("Kiln.dll") + "): references assembly Quarry",
        "Chisel (" + fixture("Chisel.dll") + "): references assembly Quarry",
        std::string("3 faults")}) {
    EXPECT_TRUE(contains(r.err, fault)) << fault << "\n" << r.err;
  }
}

// The run time ends the whole process when it loads a generic type given another number of
// arguments than it has parameters; pack-code knows every module's definitions and refuses it.
TEST_F(PackCode, RefusesInstantiationsWithAnotherArgumentCountThanTheTypeHasParameters) {
  const std::string tally = fixture("arity/wrong/Tally.dll");
  const ProcessResult r = tarn_bundle({"pack-code", out(), tally});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // Every fault of this module starts with its name and path, so the prefix is built once and each
  // row adds the place of use and the type.
  const std::string module = "Tally (" + tally + "): ";
  // The rows differ in where the instantiation stands: a local, a field, a signature, a
  // constructor call, a method's type argument, a nested argument, a base type. Some texts stop
  // before the "but" part, which the search allows because it looks for a substring. The base type
  // row names two places in a single fault, since the type and its constructor both use the same
  // wrong instantiation.
  const struct {
    const char* where;
    std::string fault;  // on one line of standard error
  } cases[] = {
      {"a local", module + "Tally.Counts::Local instantiates System.Collections.Generic.List`1 "
                           "with 2 type arguments, but [mscorlib] "
                           "System.Collections.Generic.List`1 has 1 type parameter"},
      {"a field, of a type reached through System",
       module + "field Tally.Counts::queue instantiates System.Collections.Generic.Queue`1 with 2 "
                "type arguments"},
      {"a parameter, one argument short",
       module + "Tally.Counts::Take instantiates System.Collections.Generic.Dictionary`2 with 1 "
                "type argument, but [mscorlib] System.Collections.Generic.Dictionary`2 has 2 "
                "type parameters"},
      {"the type of a constructor newobj calls",
       module + "Tally.Counts::Make instantiates System.Collections.Generic.Stack`1 with 2 type "
                "arguments"},
      {"a generic method's argument",
       module + "Tally.Counts::Empty instantiates System.Nullable`1 with 2 type arguments"},
      {"inside an instantiation with the right count",
       module + "field Tally.Counts::lists instantiates System.Collections.Generic.IList`1 with 2 "
                "type arguments"},
      {"a base type, and the constructor calling the base's",
       module + "type Tally.Heap, Tally.Heap::.ctor instantiates "
                "System.Collections.ObjectModel.Collection`1 with 2 type arguments"},
      {"a type a facade forwards to another assembly of the class library",
       module + "field Tally.Counts::set instantiates System.Collections.Generic.HashSet`1 with 2 "
                "type arguments, but [System.Core] System.Collections.Generic.HashSet`1 has 1 "
                "type parameter"},
      {"a type that is not generic",
       module + "field Tally.Counts::builder instantiates System.Text.StringBuilder with 1 type "
                "argument, but [mscorlib] System.Text.StringBuilder has no type parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_TRUE(contains(r.err, c.fault)) << "wanted: " << c.fault << "\ngot:\n" << r.err;
  }
  // The outer List`1 of the nested case is given its one argument.
  EXPECT_FALSE(contains(r.err, "lists instantiates System.Collections.Generic.List`1")) << r.err;
  // Nine rows, nine faults: the count shows that nothing beyond the table was reported, which the
  // substring checks alone would not reveal.
  EXPECT_TRUE(contains(r.err, "not written: 9 faults")) << r.err;
  EXPECT_FALSE(fs::exists(out()));

  // The same module with the counts the types have.
  const ProcessResult right = tarn_bundle({"pack-code", out(), fixture("arity/right/Tally.dll")});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(entry_text(out(), "ModuleList"), "Tally.dll.bytes\n");
}

TEST_F(PackCode, RefusesAWrongArgumentCountForAGenericTypeOfAnotherModule) {
  // The path is kept because the fault also names the file that defines the type. Both rows lead
  // to the same file, once as a module of the set and once through its folder.
  const std::string sack = fixture("sack/Sack.dll");
  const std::string pouch = fixture("arity/wrong/Pouch.dll");
  const std::string fault = "Pouch (" + pouch +
                            "): Pouch.Holder::Count instantiates Sack.Bag`1 with 2 type "
                            "arguments, but [Sack] Sack.Bag`1 (" +
                            sack + ") has 1 type parameter";
  const struct {
    const char* where;
    std::vector<std::string> args;
  } cases[] = {
      {"in the set", {pouch, sack}},
      {"in a --managed folder", {pouch, "--managed", fixture("sack")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const ProcessResult r = pack_code(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The line end after the fault shows that the line stops there, with nothing added after the
    // parameter count.
    EXPECT_TRUE(contains(r.err, fault + "\n")) << "wanted: " << fault << "\ngot:\n" << r.err;
    // The words after the number matter: "1 fault in" matches neither "1 faults" nor "11 faults",
    // so this checks both the count and the singular.
    EXPECT_TRUE(contains(r.err, "not written: 1 fault in")) << r.err;
    EXPECT_FALSE(fs::exists(out()));
  }
  // Pouch is given first but refers to Sack, so the manifest must list Sack ahead of it.
  const ProcessResult right =
      tarn_bundle({"pack-code", out(), fixture("arity/right/Pouch.dll"), sack});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(entry_text(out(), "ModuleList"), "Sack.dll.bytes\nPouch.dll.bytes\n");
}

TEST_F(PackCode, SignsWhatItPacksForAnAppVersionAndARelease) {
  const std::string key = (dir_ / "publisher.key").string();
  const std::string pub = (dir_ / "publisher.pub").string();
  // An unencrypted key needs no password, so the later commands can run without a terminal or a
  // password file.
  ASSERT_EQ(
      tarn_bundle({"keygen", "--unencrypted", "--secret-key", key, "--public-key", pub}).exit_code,
      0);
  const ProcessResult packed =
      tarn_bundle({"pack-code", out(), fixture("Spool.dll"), "--secret-key", key, "--app-version",
                   "1.0.0", "--release", "3"});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  // Entry by entry: the index and its signature beside the bundle, no whole-file signature.
  EXPECT_TRUE(fs::exists(out() + ".digests"));
  EXPECT_FALSE(fs::exists(out() + ".minisig"));

  // No app version is given to verify here, so it reports the statement that was signed without
  // comparing it to a player's.
  const ProcessResult verified = tarn_bundle({"verify", out(), "--public-key-file", pub});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_TRUE(contains(verified.out, "release 3 for app version \"1.0.0\"")) << verified.out;
  // The real minisign takes it too.
  const ProcessResult minisign = run_process({TARN_MINISIGN, "-Vm", out() + ".digests", "-p", pub});
  EXPECT_EQ(minisign.exit_code, 0) << minisign.out << minisign.err;
  EXPECT_TRUE(contains(minisign.out, "\"release\":3")) << minisign.out;
}

// Entry by entry by default, whole with --whole-file; verify checks either form as the player
// judges it, and each form's signing takes away what would be judged before it.
TEST_F(PackCode, SignsEntryByEntryOrWholeAndVerifyChecksEither) {
  const std::string key = (dir_ / "publisher.key").string();
  const std::string pub = (dir_ / "publisher.pub").string();
  ASSERT_EQ(
      tarn_bundle({"keygen", "--unencrypted", "--secret-key", key, "--public-key", pub}).exit_code,
      0);
  // The same options serve pack-code and both later sign commands, so the forms differ by
  // --whole-file and not by key, version or release.
  const std::vector<std::string> signing = {"--secret-key", key,         "--app-version",
                                            "1.0.0",        "--release", "3"};
  std::vector<std::string> pack = {"pack-code", out(), fixture("Spool.dll")};
  pack.insert(pack.end(), signing.begin(), signing.end());
  ASSERT_EQ(tarn_bundle(pack).exit_code, 0);
  const std::vector<std::string> verify = {"verify", out(), "--public-key-file", pub};
  ProcessResult verified = tarn_bundle(verify);
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_TRUE(contains(verified.out, "every entry matches")) << verified.out;

  // Stored instead of deflated, the entries are the same: what is signed is what they hold.
  ASSERT_EQ(
      tarn_bundle({"pack-code", (dir_ / "stored.bundle").string(), fixture("Spool.dll"), "--store"})
          .exit_code,
      0);
  // Just the bundle is replaced. The index and its signature are still those of the first packing,
  // so verify passes because it compares the contents of the entries and not the bytes of the
  // archive.
  fs::copy_file(dir_ / "stored.bundle", out(), fs::copy_options::overwrite_existing);
  EXPECT_EQ(tarn_bundle(verify).exit_code, 0);
  // Another bundle in its place: the index's signature still verifies, its entries do not.
  const std::string signed_bytes = read_file(out());
  // The module is the same, but its manifest is stored under the name Other, an entry the signed
  // index does not list. That is enough for exit code 1 although the signature of the index is
  // good.
  ASSERT_EQ(tarn_bundle({"pack-code", (dir_ / "other.bundle").string(), fixture("Spool.dll"),
                         "--manifest-name", "Other"})
                .exit_code,
            0);
  fs::copy_file(dir_ / "other.bundle", out(), fs::copy_options::overwrite_existing);
  verified = tarn_bundle(verify);
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_TRUE(contains(verified.out, "entry \"Other\" is not in the index")) << verified.out;
  EXPECT_TRUE(contains(verified.out, "entries do NOT match")) << verified.out;

  // Signed whole, the index goes; signed again entry by entry, it is back.
  std::vector<std::string> whole = {"sign", out(), "--whole-file"};
  whole.insert(whole.end(), signing.begin(), signing.end());
  const ProcessResult signed_whole = tarn_bundle(whole);
  ASSERT_EQ(signed_whole.exit_code, 0) << signed_whole.err;
  EXPECT_TRUE(contains(signed_whole.out, "removed " + out() + ".digests")) << signed_whole.out;
  EXPECT_FALSE(fs::exists(out() + ".digests"));
  // The index and its signature must both go, since either one left behind would belong to the
  // bundle that was there before.
  EXPECT_FALSE(fs::exists(out() + ".digests.minisig"));
  verified = tarn_bundle(verify);
  EXPECT_EQ(verified.exit_code, 0) << verified.out;
  EXPECT_TRUE(contains(verified.out, "signature verifies")) << verified.out;
  // Without --whole-file, sign goes entry by entry. The new index is made from the bundle as it is
  // now, so it lists Other and the verify that failed earlier passes.
  std::vector<std::string> entries = {"sign", out()};
  entries.insert(entries.end(), signing.begin(), signing.end());
  ASSERT_EQ(tarn_bundle(entries).exit_code, 0);
  verified = tarn_bundle(verify);
  EXPECT_EQ(verified.exit_code, 0) << verified.out;
  EXPECT_TRUE(contains(verified.out, "every entry matches")) << verified.out;
  // The bytes differ from those read before the exchange, so the last success concerns the other
  // bundle and not the first one put back.
  EXPECT_NE(read_file(out()), signed_bytes);
}

TEST_F(PackCode, SigningNeedsKeyVersionAndReleaseTogetherAndAKeyThatOpens) {
  const std::string key = (dir_ / "publisher.key").string();
  ASSERT_EQ(tarn_bundle({"keygen", "--unencrypted", "--secret-key", key}).exit_code, 0);
  // Exit code 2 stands for options that are incomplete, contradictory or out of range, and 1 for a
  // complete set that fails on a file. Giving any one signing option calls for the others too. In
  // the row with both forms of the app version the key merely serves as a file that exists,
  // because naming the version twice is already refused.
  const struct {
    std::vector<std::string> options;
    int exit_code;
  } cases[] = {
      {{"--release", "1"}, 2},
      {{"--app-version", "1.0.0"}, 2},
      {{"--secret-key", key, "--release", "1"}, 2},
      {{"--secret-key", key, "--app-version", "1.0.0"}, 2},
      {{"--secret-key", key, "--app-version", "1", "--app-version-file", key, "--release", "1"}, 2},
      {{"--secret-key", key, "--app-version", "1.0.0", "--release", "-1"}, 2},
      {{"--secret-key", (dir_ / "missing.key").string(), "--app-version", "1.0.0", "--release",
        "1"},
       1},
      // The signature cannot be written: the bundle is not left behind unsigned.
      {{"--secret-key", key, "--app-version", "1.0.0", "--release", "1", "--signature",
        (dir_ / "no-such-folder" / "out.minisig").string()},
       1},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the options themselves are joined into the trace that identifies
    // a failing one.
    std::string line;
    for (const std::string& option : c.options) line += option + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args = {"pack-code", out(), fixture("Spool.dll")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r = tarn_bundle(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_FALSE(fs::exists(out()));  // refused before anything is written
  }
}

// A reference to tarn's own modules (the engine's surface) that no --managed folder holds: the
// refusal says where tarn keeps them, naming the folder beside the tool when it is there.
struct ToolPlace {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Where the tool runs from, under a temporary folder ("" for the build tree's own), and
  // where the engine's modules are put beside it ("" for none).
  const char* tool;
  // Read just when tool is set too: the test places modules beside a copied tool, never beside the
  // build tree's own.
  const char* modules;
  // What the note names: the folder that holds Umbel.dll, or the two usual places.
  const char* shown;
};

// GoogleTest prints a parameter through this operator. Without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ToolPlace& place) {
  return out << place.name;
}

class PackCodeNamesTarnsModuleFolder : public PackCode,
                                       public ::testing::WithParamInterface<ToolPlace> {};

TEST_P(PackCodeNamesTarnsModuleFolder, WhenAReferenceToThemIsMissing) {
  const ToolPlace& place = GetParam();
  std::string tool = TARN_BUNDLE_EXE;
  std::string shown = place.shown;
  if (*place.tool != '\0') {
    // The folder that the tool names depends on where the tool itself stands, so a copy of the
    // program is run from the place under test. For "Installed" it is prefix/bin/tarn-bundle, with
    // the modules in prefix/share/tarn/managed.
    const fs::path copy = dir_ / place.tool;
    fs::create_directories(copy.parent_path());
    fs::copy_file(TARN_BUNDLE_EXE, copy);
    fs::permissions(copy, fs::perms::owner_all);
    tool = copy.string();
    if (*place.modules != '\0') {
      fs::create_directories(dir_ / place.modules);
      fs::copy_file(fs::path(TARN_MANAGED_DIR) / "Umbel.dll", dir_ / place.modules / "Umbel.dll");
      // The temporary folder's path is known only at run time, so the row leaves shown empty and
      // it is filled in here. "Elsewhere" has no modules and keeps the text from its row.
      shown = (dir_ / place.modules).string();
    }
  } else {
    shown = TARN_MANAGED_DIR;
  }
  // The program is given by its path because it may be the copy. Perch is packed without
  // --managed, so its reference to Umbel cannot be resolved whatever folder the note names.
  const ProcessResult r = run_process({tool, "pack-code", out(), fixture("perch/Perch.dll")});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "references assembly Umbel")) << r.err;
  EXPECT_TRUE(contains(r.err, shown)) << r.err;
  EXPECT_FALSE(fs::exists(out()));
}

INSTANTIATE_TEST_SUITE_P(
    Places, PackCodeNamesTarnsModuleFolder,
    ::testing::Values(
        ToolPlace{"BuildTree", "", "", ""},
        ToolPlace{"Installed", "prefix/bin/tarn-bundle", "prefix/share/tarn/managed", ""},
        ToolPlace{"Elsewhere", "loose/tarn-bundle", "",
                  "in build/managed of its build tree and in <prefix>/share/tarn/managed"}),
    [](const ::testing::TestParamInfo<ToolPlace>& each) { return std::string(each.param.name); });

// Perch, refused above, is accepted once the folder is passed. Umbel resolves the reference but is
// not packed, so the manifest holds one line.
TEST_F(PackCode, TheManagedFolderNamedInTheNoteTakesTheReference) {
  const ProcessResult r =
      tarn_bundle({"pack-code", out(), fixture("perch/Perch.dll"), "--managed", TARN_MANAGED_DIR});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(entry_text(out(), "ModuleList"), "Perch.dll.bytes\n");
}

// pack packs what it is given, but says what in a module manifest the player would trip on:
// a line that names no entry, and a module listed before one it references. pack-code, which
// writes the manifest itself, orders it.
struct ManifestNoteCase {
  const char* name;
  const char* manifest;
  // The number of notes must match exactly, but each text is compared as a prefix, so a row may
  // stop before the end of a long note.
  std::vector<std::string> notes;  // each in a line of standard error, in order
};

std::ostream& operator<<(std::ostream& out, const ManifestNoteCase& c) {
  return out << c.name;
}

class PackNotesTheManifest : public PackCode,
                             public ::testing::WithParamInterface<ManifestNoteCase> {};

TEST_P(PackNotesTheManifest, AndPacksItAsGiven) {
  const ManifestNoteCase& c = GetParam();
  write_file(dir_ / "ModuleList", c.manifest);
  // The four --name-as options pair with the four files in order: the manifest first, then Kiln,
  // Quarry and Spool. The modules are stored with plain .dll names, and the lines of the manifests
  // below are written to match.
  const ProcessResult r =
      tarn_bundle({"pack", out(), (dir_ / "ModuleList").string(), fixture("Kiln.dll"),
                   fixture("old/Quarry.dll"), fixture("Spool.dll"), "--name-as", "ModuleList",
                   "--name-as", "Kiln.dll", "--name-as", "Quarry.dll", "--name-as", "Spool.dll"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The manifest must come back byte for byte, blanks and empty lines included: a note reports a
  // line but never changes it, and the exit code stays 0.
  EXPECT_EQ(entry_text(out(), "ModuleList"), c.manifest);
  std::vector<std::string> notes;
  for (const std::string& line : tarn::test_support::lines_of(r.err)) {
    // Keeps the notes about this bundle and cuts off their common start, so the rows hold just the
    // text that differs. Other lines of standard error are passed over.
    const std::string prefix = "tarn-bundle: note: " + out() + ": ";
    if (line.starts_with(prefix)) notes.push_back(line.substr(prefix.size()));
  }
  // ASSERT, because the loop below uses one index for both lists and would run past the shorter
  // one.
  ASSERT_EQ(notes.size(), c.notes.size()) << r.err;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_TRUE(notes[i].starts_with(c.notes[i])) << notes[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, PackNotesTheManifest,
    ::testing::Values(
        ManifestNoteCase{"inOrder", "Quarry.dll\nKiln.dll\nSpool.dll\n", {}},
        ManifestNoteCase{"trailingBlank",
                         "Quarry.dll\nKiln.dll \n",
                         {"ModuleList line 2 `Kiln.dll ` names no entry (blanks around the name "
                          "count): the player stops loading there (error 31)"}},
        ManifestNoteCase{"slip",
                         "Quarry.dll\nKlin.dll\n",
                         {"ModuleList line 2 `Klin.dll` names no entry (the entry `Kiln.dll` is "
                          "near)"}},
        ManifestNoteCase{"emptyLine",
                         "Quarry.dll\n\nKiln.dll\n",
                         {"ModuleList line 2 is empty: the player's boot faults there"}},
        ManifestNoteCase{"outOfOrder",
                         "Kiln.dll\nSpool.dll\nQuarry.dll\n",
                         {"ModuleList line 1 (Kiln) references Quarry, which line 3 lists later"}},
        ManifestNoteCase{"both",
                         "Kiln.dll\nQuarry.dll\nSpool.dll\t\n",
                         {"ModuleList line 3 `Spool.dll\t` names no entry (blanks around",
                          "ModuleList line 1 (Kiln) references Quarry, which line 2 lists later"}}),
    [](const ::testing::TestParamInfo<ManifestNoteCase>& each) {
      return std::string(each.param.name);
    });

// The order pack-code writes is one that pack has nothing to say about.
TEST_F(PackCode, ItsManifestGetsNoNoteWhenPackedAgain) {
  // Kiln is given ahead of the Quarry it needs, so the manifest read back below is one that
  // pack-code had to reorder.
  ASSERT_EQ(
      tarn_bundle({"pack-code", out(), fixture("Kiln.dll"), fixture("old/Quarry.dll")}).exit_code,
      0);
  write_file(dir_ / "ModuleList", entry_text(out(), "ModuleList"));
  const std::string again = (dir_ / "again.bundle").string();
  // The entries are named with .dll.bytes here because the manifest's lines carry that suffix.
  // With plain .dll names each line would name no entry and bring a note.
  const ProcessResult r =
      tarn_bundle({"pack", again, (dir_ / "ModuleList").string(), fixture("Kiln.dll"),
                   fixture("old/Quarry.dll"), "--name-as", "ModuleList", "--name-as",
                   "Kiln.dll.bytes", "--name-as", "Quarry.dll.bytes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "note:")) << r.err;
}

}  // namespace
