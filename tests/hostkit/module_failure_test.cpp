// Loading the module when a step of the kit fails part-way: whatever the constructor loaded
// and initialised is undone before the error leaves it. Allocations fail on demand through a
// replaced operator new (this program only), one allocation later on each attempt.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <unistd.h>

#include "qfx/dsp_host.hpp"

namespace {
long g_allocations_left = -1;  // the allocation that fails when it reaches 0; -1 never
}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_left >= 0 && g_allocations_left-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced pair hands out malloc's memory, so free is the matching release (GCC cannot see
// that the two are replaced together).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  ASSERT_TRUE(in.good() || in.eof()) << from;
  ASSERT_TRUE(out.good()) << to;
}

TEST(HostKitModuleFailure, AFailureAfterLoadingLeavesNothingLoadedOrInitialised) {
  // The logging test module with a string library beside it, so both libraries are opened.
  char folder_template[] = "/tmp/qfx_module_failure_XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  const std::string module = folder + "/libfake.so", strings = folder + "/libfake_ENU.DLL";
  const std::string log = folder + "/calls.log";
  Copy(QFX_FAKE_MODULE, module);
  Copy(QFX_STRINGS_LIBRARY, strings);
  ::setenv("QFX_TEST_LOG", log.c_str(), 1);
  qfx::dsp::ModuleSearch search;
  search.path = module;
  search.language = "ENU";

  int failures = 0;
  bool loaded = false;
  for (long fail_at = 0; !loaded && fail_at < 100000; ++fail_at) {
    std::remove(log.c_str());
    try {
      g_allocations_left = fail_at;
      qfx::dsp::Module m(search);
      g_allocations_left = -1;
      loaded = true;
      EXPECT_EQ(m.effects().size(), 3u);
    } catch (const std::bad_alloc&) {
      g_allocations_left = -1;
      ++failures;
      SCOPED_TRACE("allocation " + std::to_string(fail_at) + " failed");
      const std::string calls = ReadFile(log);
      const size_t deinits = Count(calls, "DeInitModule");
      EXPECT_EQ(deinits, Count(calls, "InitModule") - deinits) << calls;  // "DeInitModule" counts twice
      const std::string maps = ReadFile("/proc/self/maps");
      EXPECT_EQ(maps.find(module), std::string::npos) << "the module stays loaded";
      EXPECT_EQ(maps.find(strings), std::string::npos) << "the string library stays loaded";
    }
  }
  g_allocations_left = -1;
  EXPECT_TRUE(loaded);
  // Allocations fail before, between and after initialising and describing the effects.
  EXPECT_GT(failures, 10);
  const std::string calls = ReadFile(log);
  EXPECT_EQ(Count(calls, "InitModule"), 2u) << "one init, one de-init (which counts twice): " << calls;
  ::unsetenv("QFX_TEST_LOG");
  std::remove(log.c_str());
  std::remove(module.c_str());
  std::remove(strings.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace
