/*
 * Checks DynLib, which opens the first shared library in a list that loads and looks up functions
 * in it. When none loads, Open's error names every candidate. Resolve returns an Error that is
 * empty on success after filling the function pointer, and on failure names the function and
 * leaves the pointer untouched.
 */
#include "support/dynlib.h"

#include <gtest/gtest.h>

namespace tolvy::support {
namespace {

TEST(DynLib, OpensTheFirstLibraryThatLoadsAndResolvesItsFunctions) {
  auto lib = DynLib::Open({"libtolvy-does-not-exist.so.9", "libm.so.6"});
  ASSERT_TRUE(lib.has_value()) << lib.error().Message();
  EXPECT_EQ(lib->Name(), "libm.so.6");
  double (*cosine)(double) = nullptr;
  ASSERT_FALSE(lib->Resolve("cos", &cosine));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(DynLib, AMissingLibraryOrFunctionIsAnErrorNamingIt) {
  auto missing = DynLib::Open({"libtolvy-does-not-exist.so.9", "libtolvy-nor-this.so.1"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message().find("libtolvy-does-not-exist.so.9, libtolvy-nor-this.so.1"), std::string::npos)
      << missing.error().Message();

  auto lib = DynLib::Open({"libm.so.6"});
  ASSERT_TRUE(lib.has_value());
  void (*nothing)() = nullptr;
  Error err = lib->Resolve("tolvy_no_such_function", &nothing);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("no function tolvy_no_such_function"), std::string::npos) << err.Message();
  EXPECT_EQ(nothing, nullptr);
}

}  // namespace
}  // namespace tolvy::support
