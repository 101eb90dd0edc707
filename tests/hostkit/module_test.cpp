// Finding and loading the module through the kit: the search order and the built module.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qfx/dsp_host.hpp"

namespace {

using qfx::dsp::ModuleSearch;

// The environment variable wins over the compiled-in folder, and a variable set to an empty string
// still counts as set.
std::string BuildDir() {
  const char* dir = std::getenv("QFX_BUILD_DIR");
  return dir ? dir : QFX_DEFAULT_BUILD_DIR;
}

// Walks one search through its sources: an explicit path shuts out everything else, and without
// one the environment variable stands alone by default. With kLast it follows the folders, and
// with kIgnore it drops out.
TEST(HostKitModule, CandidatesFollowTheDocumentedOrder) {
  ::setenv("QFX_MODULE", "/env/libqfxdsp.so", 1);
  ModuleSearch s;
  s.path = "/given.so";
  EXPECT_EQ(qfx::dsp::ModuleCandidates(s), std::vector<std::string>{"/given.so"});
  s.path.clear();
  EXPECT_EQ(qfx::dsp::ModuleCandidates(s), std::vector<std::string>{"/env/libqfxdsp.so"});
  s.folders = {"/a", "/b"};
  s.environment = ModuleSearch::Environment::kLast;
  EXPECT_EQ(qfx::dsp::ModuleCandidates(s),
            (std::vector<std::string>{"/a/libqfxdsp.so", "/b/libqfxdsp.so", "/env/libqfxdsp.so"}));
  s.environment = ModuleSearch::Environment::kIgnore;
  EXPECT_EQ(qfx::dsp::ModuleCandidates(s).size(), 2u);
  ::unsetenv("QFX_MODULE");
  // With no path, no folders and no variable, two built-in places remain: the program's own folder
  // and one reached through a parent folder.
  s.folders.clear();
  const std::vector<std::string> own = qfx::dsp::ModuleCandidates(s);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0], qfx::dsp::ProgramFolder() + "/libqfxdsp.so");
  EXPECT_NE(own[1].find("/../"), std::string::npos);
}

// Needs both the module and its English string library in the build folder.
TEST(HostKitModule, LoadsTheBuiltModuleWithEnglishNames) {
  ModuleSearch s;
  s.path = BuildDir() + "/libqfxdsp.so";
  s.language = "ENU";
  qfx::dsp::Module module(s);
  ASSERT_EQ(module.effects().size(), 12u);
  const qfx::dsp::Effect& t = module.Find("temperature");
  EXPECT_EQ(t.id, "Qfx_Dsp_Co_Temperature");
  EXPECT_EQ(t.category, static_cast<int32_t>(qfx::dsp::Category::kColour));
  // Comparing addresses shows that the short name, the full id and the index written as text all
  // lead to the same entry, not to equal copies.
  EXPECT_EQ(&module.Find("Qfx_Dsp_Co_Temperature"), &t);
  EXPECT_EQ(&module.Find(std::to_string(t.index)), &t);
  EXPECT_NE(t.params[0].label, t.params[0].name_key);  // the strings were found
  const qfx::dsp::Effect& mix = module.Find("alpha-transition");
  EXPECT_TRUE(mix.transition);
  ASSERT_NE(mix.progress_param(), nullptr);
  EXPECT_EQ(mix.progress_param()->id, "P1");
  EXPECT_EQ(mix.input_role(0), qfx::dsp::InputRole::kFrom);
  EXPECT_EQ(mix.input_role(1), qfx::dsp::InputRole::kTo);
  // A second input is not always the target of a transition: here it is an extra picture.
  EXPECT_EQ(module.Find("freeform").input_role(1), qfx::dsp::InputRole::kPicture);
  EXPECT_EQ(module.Find("temperature").progress_param(), nullptr);
  EXPECT_THROW(module.Find("no-such-effect"), qfx::dsp::Error);
}

TEST(HostKitModule, AMissingModuleNamesEveryFileTried) {
  ModuleSearch s;
  s.folders = {"/nonexistent/one", "/nonexistent/two"};
  // Keeps a QFX_MODULE set in the caller's environment from adding a third file to the expected
  // message.
  s.environment = ModuleSearch::Environment::kIgnore;
  try {
    qfx::dsp::Module module(s);
    // Reached only if the constructor did not throw.
    ADD_FAILURE();
  } catch (const qfx::dsp::Error& e) {
    EXPECT_EQ(e.kind(), qfx::dsp::Error::Kind::kModule);
    EXPECT_STREQ(e.what(),
                 "cannot load the effect module; tried:\n  /nonexistent/one/libqfxdsp.so (not "
                 "found)\n  /nonexistent/two/libqfxdsp.so (not found)");
  }
}

// A shared object that is not the module (here its string library) is named as unusable, with
// the reason, so hosts can tell it from a module that is missing.
TEST(HostKitModule, SomethingElseAsModuleIsNamedUnusable) {
  ModuleSearch s;
  s.path = BuildDir() + "/libqfxdsp_ENU.DLL";
  try {
    qfx::dsp::Module module(s);
    ADD_FAILURE();
  } catch (const qfx::dsp::Error& e) {
    // The kind is the same as for a missing module, so the wording of the message is what
    // separates the two cases.
    EXPECT_EQ(e.kind(), qfx::dsp::Error::Kind::kModule);
    EXPECT_EQ(std::string(e.what()),
              s.path + " is not a usable effect module: its exports are missing");
  }
}

}  // namespace
