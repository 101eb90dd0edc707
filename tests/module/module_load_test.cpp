// Loading the built module like a host does: its exports, the choice of string library by
// locale, and the string libraries' coverage of every key the catalogue uses.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "module/catalogue.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The scenario tests copy the built module and chosen string libraries into a scratch folder, load
// that copy, and check which library it picks for a locale. ModuleCopy owns the folder and the
// handle, ModuleLoad clears the locale variables first, and LookUp reads a text from whichever
// library was picked. The info is read only after a successful init, and inits are balanced by
// deinits because the module counts its users. The Locale tests call the platform functions
// directly. BuildDir prefers QFX_BUILD_DIR to the compiled-in default.
fs::path BuildDir() {
  const char* dir = std::getenv("QFX_BUILD_DIR");
  return dir ? fs::path(dir) : fs::path(QFX_DEFAULT_BUILD_DIR);
}

// A scratch folder holding a copy of the module as effects.so plus chosen string libraries,
// nested deep enough that the module's path is longer than minPathLength characters.
class ModuleCopy {
 public:
  explicit ModuleCopy(const std::vector<std::pair<std::string, std::string>>& libraries,
                      size_t minPathLength = 0) {
    // The process id separates parallel test runs and the counter separates copies within one run.
    // Each copy is a new file, so the loader maps it with globals of its own.
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("qfx_load_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // Each nested folder adds 61 characters, the separator included. A 40-character path with a
    // minimum of 300 grows to 101, 162, 223, 284 and then 345. Names of 60 stay below the usual
    // 255-character limit for one path component, and a minimum of 0 adds no folder.
    fs::path folder = dir_;
    while ((folder / "effects.so").string().size() <= minPathLength) folder /= std::string(60, 'd');
    fs::create_directories(folder);
    fs::copy_file(BuildDir() / "libqfxdsp.so", folder / "effects.so");
    for (const auto& [source, target] : libraries)
      fs::copy_file(BuildDir() / source, folder / target);
    // A failed load leaves the handle null and the tests assert on it, since a constructor cannot
    // use ASSERT macros.
    handle_ = dlopen((folder / "effects.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~ModuleCopy() {
    // The module is closed before its file and folder are deleted.
    if (handle_) dlclose(handle_);
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void* handle() const { return handle_; }
  template <class F>
  F Export(const char* name) const {
    // Callers check handle() first, because dlsym with a null handle searches the whole process
    // under glibc.
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

 private:
  fs::path dir_;
  void* handle_ = nullptr;
};

// Gives null both for an unknown key and for a library that lacks the lookup export, so callers
// need one check.
const char* LookUp(void* library, const char* key) {
  auto lookup = reinterpret_cast<QFX_DSP_LookupStringFn>(dlsym(library, "QFX_DSP_LookupString"));
  return lookup ? lookup(key) : nullptr;
}

class ModuleLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BuildDir() / "libqfxdsp.so")) << "module not built in " << BuildDir();
    // All three variables are cleared, so that the LC_ALL a test sets is the only locale the
    // module can see.
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? old : "");
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (!value.empty()) setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

struct Scenario {
  const char* name;
  const char* locale;
  bool deu, res;
  const char* expectedModuleName;  // null: no library, resourceHandle == moduleHandle
  size_t minPathLength = 0;        // of the module's path
};

TEST_F(ModuleLoad, ChoosesTheStringLibrary) {
  const Scenario scenarios[] = {
      {"German locale, both present", "de_DE.UTF-8", true, true, "qfx-Effekte"},
      {"German locale, only RES", "de_DE.UTF-8", false, true, "qfx effects"},
      {"French locale, only RES", "fr_FR.UTF-8", false, true, "qfx effects"},
      {"C locale, both present", "C", true, true, "qfx effects"},
      {"German locale, none", "de_DE.UTF-8", false, false, nullptr},
      {"German locale, path over 259 characters", "de_DE.UTF-8", true, true, "qfx-Effekte", 300},
      {"C locale, path over 259 characters", "C", true, true, "qfx effects", 300},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    setenv("LC_ALL", s.locale, 1);
    std::vector<std::pair<std::string, std::string>> libs;
    if (s.deu) libs.emplace_back("libqfxdsp_DEU.DLL", "effects_DEU.DLL");
    // The English library is installed under the RES name, which is why the scenarios that fall
    // back to RES expect the English module name.
    if (s.res) libs.emplace_back("libqfxdsp_ENU.DLL", "effects_RES.DLL");
    ModuleCopy module(libs, s.minPathLength);
    ASSERT_NE(module.handle(), nullptr) << dlerror();
    auto init = module.Export<QFX_DSP_InitModuleFn>("QFX_DSP_InitModule");
    auto deinit = module.Export<QFX_DSP_DeInitModuleFn>("QFX_DSP_DeInitModule");
    ASSERT_TRUE(init && deinit);
    // This failed init must not count as a user: otherwise the single deinit below would leave
    // resourceHandle set.
    EXPECT_EQ(init(nullptr), qfx::E_FAIL);
    const DspModuleInfo* info = nullptr;
    ASSERT_EQ(init(&info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->effectCount, 12);
    ASSERT_NE(info->moduleHandle, nullptr);
    if (s.expectedModuleName == nullptr) {
      EXPECT_EQ(info->resourceHandle, info->moduleHandle);
    } else {
      // Fatal, so that a text is not looked up in the module itself, which does not export the
      // lookup function.
      ASSERT_NE(info->resourceHandle, info->moduleHandle);
      const char* text = LookUp(info->resourceHandle, "IDS_Module_Name");
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, s.expectedModuleName);
    }
    EXPECT_EQ(deinit(), 0);
    // info is still read after the deinit. The module stays mapped until ModuleCopy is destroyed
    // at the end of the loop body.
    EXPECT_EQ(info->resourceHandle, nullptr);
    EXPECT_EQ(deinit(), 0);  // a second exit finds nothing to free
  }
}

// Three inits are matched by three deinits: the first two leave the string library in place and
// the third frees it.
TEST_F(ModuleLoad, RepeatedInitKeepsOneStringLibraryUntilTheLastDeInit) {
  setenv("LC_ALL", "C", 1);
  ModuleCopy module(
      std::vector<std::pair<std::string, std::string>>{{"libqfxdsp_ENU.DLL", "effects_RES.DLL"}});
  ASSERT_NE(module.handle(), nullptr) << dlerror();
  auto init = module.Export<QFX_DSP_InitModuleFn>("QFX_DSP_InitModule");
  auto deinit = module.Export<QFX_DSP_DeInitModuleFn>("QFX_DSP_DeInitModule");
  ASSERT_TRUE(init && deinit);
  const DspModuleInfo* info = nullptr;
  ASSERT_EQ(init(&info), 0);
  void* const strings = info->resourceHandle;
  ASSERT_NE(strings, info->moduleHandle);
  Dl_info where{};
  ASSERT_NE(dladdr(dlsym(strings, "QFX_DSP_LookupString"), &where), 0);
  // Copied into a string because dli_fname belongs to the loader and may go away with the library.
  const std::string path = where.dli_fname;
  for (int i = 0; i < 2; ++i) {  // two more hosts: the same library, not a new mapping each
    ASSERT_EQ(init(&info), 0);
    EXPECT_EQ(info->resourceHandle, strings);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(deinit(), 0);
    ASSERT_EQ(info->resourceHandle, strings) << "still in use by another host";
    EXPECT_STREQ(LookUp(info->resourceHandle, "IDS_Module_Name"), "qfx effects");
  }
  EXPECT_EQ(deinit(), 0);
  EXPECT_EQ(info->resourceHandle, nullptr);
  // RTLD_NOLOAD maps nothing new, so a null result shows that the last deinit really dropped the
  // library.
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "string library still mapped";
  EXPECT_EQ(deinit(), 0);     // an unmatched exit finds nothing to free
  ASSERT_EQ(init(&info), 0);  // and the module can start again
  EXPECT_NE(info->resourceHandle, nullptr);
  EXPECT_EQ(deinit(), 0);
}

TEST_F(ModuleLoad, ExportsOnlyTheTwoEntryPoints) {
  ModuleCopy module({});
  ASSERT_NE(module.handle(), nullptr);
  EXPECT_NE(dlsym(module.handle(), "QFX_DSP_InitModule"), nullptr);
  EXPECT_NE(dlsym(module.handle(), "QFX_DSP_DeInitModule"), nullptr);
  // The mangled name of qfx::g_moduleInfo, which must stay hidden inside the module.
  EXPECT_EQ(dlsym(module.handle(), "_ZN3qfx12g_moduleInfoE"), nullptr);
  EXPECT_EQ(dlsym(module.handle(), "QFX_DSP_LookupString"), nullptr);
}

// Every key the catalogue shows a user, list items included, has a text in both libraries.
TEST_F(ModuleLoad, StringLibrariesCoverEveryKey) {
  std::vector<std::string> keys = {qfx::g_moduleInfo.nameKey, qfx::g_moduleInfo.descKey};
  // Splits a key on semicolons and adds each piece: "A;B" gives "A", then "B". Null keys and the
  // word "none" stand for no text and are skipped.
  auto add = [&](const char* key) {
    if (key == nullptr || std::string(key) == "none") return;
    std::string s = key;
    size_t start = 0;
    while (true) {
      size_t semi = s.find(';', start);
      // For the last piece semi is npos, and substr cuts the oversized length at the end of the
      // string.
      keys.push_back(s.substr(start, semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
  };
  for (const DspEffectInfo& e : qfx::g_effects) {
    add(e.nameKey);
    add(e.descKey);
    for (int i = 0; i < e.paramCount; ++i) {
      add(e.paramTable[i].nameKey);
      add(e.paramTable[i].descKey);
    }
  }
  for (const char* lib : {"libqfxdsp_ENU.DLL", "libqfxdsp_DEU.DLL"}) {
    void* h = dlopen((BuildDir() / lib).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const std::string& k : keys) {
      const char* text = LookUp(h, k.c_str());
      // An empty text counts as lacking, just like null.
      EXPECT_TRUE(text != nullptr && *text != '\0') << lib << " lacks " << k;
    }
    EXPECT_EQ(LookUp(h, "IDS_No_Such_Key"), nullptr);
    EXPECT_EQ(LookUp(h, nullptr), nullptr);
    dlclose(h);
  }
}

TEST(Locale, ThreeLetterAbbreviations) {
  struct Case {
    const char* locale;
    const char* expected;
  };
  // The encoding after the dot and the modifier after the at sign are ignored, a bare language
  // such as "de" gets its default country, and unknown or neutral locales give an empty string.
  const Case cases[] = {
      {"en_US.UTF-8", "ENU"}, {"en_GB", "ENG"}, {"de_DE.UTF-8", "DEU"}, {"de_AT", "DEA"},
      {"fr_FR@euro", "FRA"},  {"it_IT", "ITA"}, {"es_ES", "ESN"},       {"ja_JP.eucJP", "JPN"},
      {"ko_KR", "KOR"},       {"zh_CN", "CHS"}, {"zh_TW", "CHT"},       {"pt_BR", "PTB"},
      {"de", "DEU"},          {"C", ""},        {"POSIX", ""},          {"C.UTF-8", ""},
      {"xx_YY", ""},          {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qfx::platform::LanguageAbbreviationFor(c.locale), c.expected) << c.locale;
  EXPECT_EQ(qfx::platform::LanguageAbbreviationFor(nullptr), "");
}

TEST(Locale, VariablesInPriorityOrder) {
  const char* saved[3];
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // The values are copied because setenv may invalidate the pointers getenv returned. Afterwards
  // saved serves only to tell whether a variable was set.
  std::string copies[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(names[i]);
    if (saved[i]) copies[i] = saved[i];
  }
  setenv("LANG", "fr_FR.UTF-8", 1);
  setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(qfx::platform::UserLanguageAbbreviation(), "DEU");
  unsetenv("LC_ALL");
  EXPECT_EQ(qfx::platform::UserLanguageAbbreviation(), "ITA");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(qfx::platform::UserLanguageAbbreviation(), "FRA");
  unsetenv("LANG");
  EXPECT_EQ(qfx::platform::UserLanguageAbbreviation(), "");
  // All three variables are unset by now, so those that were unset at the start need no action.
  for (int i = 0; i < 3; ++i)
    if (saved[i]) setenv(names[i], copies[i].c_str(), 1);
}

}  // namespace
