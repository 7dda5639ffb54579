#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/invoke_static.h"

namespace tarn::runtime {
namespace {

using test::class_library;
using test::fixture;
using test::start_host;

// Mono's lock for a module's reflection object, and its collector's, are busy whenever managed
// threads allocate. Native code that took one of them in the wrong thread mode ended the
// process the first time another thread held it; loading many modules meets that every time.
TEST(ThreadState, ModulesLoadWhileManagedThreadsAllocate) {
  Host& host = start_host();
  host.load_module(fixture("Churn.dll"));
  ASSERT_EQ(invoke_static(host, "Churn", "Fx.Churn", "Start"), "churning");

  const char* const names[] = {
      "System.ComponentModel.Composition",
      "System.ComponentModel.DataAnnotations",
      "System.Configuration.Install",
      "System.Data.DataSetExtensions",
      "System.Data.Linq",
      "System.Data.OracleClient",
      "System.Data.Services.Client",
      "System.Deployment",
      "System.Design",
      "System.DirectoryServices.Protocols",
      "System.DirectoryServices",
      "System.Drawing.Design",
      "System.Dynamic",
      "System.EnterpriseServices",
      "System.IO.Compression.FileSystem",
      "System.IO.Compression",
      "System.IdentityModel.Selectors",
      "System.IdentityModel",
      "System.Json",
      "System.Management",
      "System.Messaging",
      "System.Net.Http.WebRequest",
      "System.Numerics",
      "System.Runtime.Caching",
  };
  std::vector<std::string> loaded{"Churn"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(host.is_loaded(name));
    EXPECT_EQ(host.load_module(class_library(std::string(name) + ".dll")).name, name);
    loaded.emplace_back(name);
  }
  EXPECT_EQ(host.loaded_modules(), loaded);
  EXPECT_EQ(invoke_static(host, "System.Numerics", "System.Numerics.BigInteger", "get_One"), "1");
}

}  // namespace
}  // namespace tarn::runtime
