// Instances of one plug-in rendering at the same time on different threads, as hosts with
// frame threads run them: each must give what it gives alone, so every effect keeps its
// working state in its own instance. And one instance called from two threads at once, as a
// host that slices frames does: the calls are serialised, so every frame is still whole.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "tests/common/programs.h"

namespace {

using Frame = std::vector<uint32_t>;

constexpr int kWidth = 61, kHeight = 37, kFrames = 4;

std::vector<std::string> PluginFiles() {
  std::vector<std::string> files;
  std::stringstream s(QFX_FREI0R_PLUGIN_TABLE);
  std::string item;
  while (std::getline(s, item, ','))
    if (item.find('=') != std::string::npos) files.push_back(item.substr(0, item.find('=')));
  return files;
}

Frame Picture(uint32_t seed, bool opaque) {
  std::mt19937 rng(seed);
  Frame px(static_cast<size_t>(kWidth) * kHeight);
  for (uint32_t& p : px) p = rng() | (opaque ? 0xFF000000u : 0u);
  return px;
}

struct Plugin {
  void* handle = nullptr;
  void (*info)(f0r_plugin_info_t*) = nullptr;
  void (*param_info)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                  uint32_t*) = nullptr;

  explicit Plugin(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    info = reinterpret_cast<decltype(info)>(dlsym(handle, "f0r_get_plugin_info"));
    param_info = reinterpret_cast<decltype(param_info)>(dlsym(handle, "f0r_get_param_info"));
    construct = reinterpret_cast<decltype(construct)>(dlsym(handle, "f0r_construct"));
    destruct = reinterpret_cast<decltype(destruct)>(dlsym(handle, "f0r_destruct"));
    set = reinterpret_cast<decltype(set)>(dlsym(handle, "f0r_set_param_value"));
    update2 = reinterpret_cast<decltype(update2)>(dlsym(handle, "f0r_update2"));
  }
  ~Plugin() {
    if (handle != nullptr) dlclose(handle);
  }
  bool ok() const { return info && param_info && construct && destruct && set && update2; }

  // An instance whose number parameters sit at `x` (the others at their defaults).
  f0r_instance_t Make(double x) const {
    f0r_instance_t inst = construct(kWidth, kHeight);
    if (inst == nullptr) return nullptr;
    f0r_plugin_info_t pi{};
    info(&pi);
    for (int i = 0; i < pi.num_params; ++i) {
      f0r_param_info_t p{};
      param_info(&p, i);
      if (p.type == F0R_PARAM_DOUBLE) set(inst, &x, i);
    }
    return inst;
  }

  std::vector<Frame> Run(f0r_instance_t inst, const Frame& a, const Frame& b) const {
    std::vector<Frame> out;
    for (int f = 0; f < kFrames; ++f) {
      Frame o(a.size());
      update2(inst, 0.4 * f, a.data(), b.data(), nullptr, o.data());
      out.push_back(std::move(o));
    }
    return out;
  }
};

TEST(Frei0rThreads, InstancesOnTwoThreadsRenderAsAlone) {
  const Frame a = Picture(11, true), b = Picture(12, false);
  for (const std::string& file : PluginFiles()) {
    SCOPED_TRACE(file);
    Plugin plugin(qfx_test::BuildDir() + "/frei0r-1/" + file + ".so");
    ASSERT_TRUE(plugin.ok()) << dlerror();
    // Different parameters, so a state the two shared would show in both.
    f0r_instance_t first = plugin.Make(0.3), second = plugin.Make(0.8);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::vector<Frame> alone1 = plugin.Run(first, a, b);
    const std::vector<Frame> alone2 = plugin.Run(second, b, a);
    plugin.destruct(first);
    plugin.destruct(second);
    EXPECT_NE(alone1, alone2) << "the two instances should draw different frames";

    first = plugin.Make(0.3);
    second = plugin.Make(0.8);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<Frame> together1, together2;
    std::thread t1([&] { together1 = plugin.Run(first, a, b); });
    std::thread t2([&] { together2 = plugin.Run(second, b, a); });
    t1.join();
    t2.join();
    plugin.destruct(first);
    plugin.destruct(second);
    EXPECT_TRUE(together1 == alone1);
    EXPECT_TRUE(together2 == alone2);
  }
}

// Both threads render the same frames on one instance; without serialisation they would share
// its buffers and parameter block mid-frame.
TEST(Frei0rThreads, OneInstanceUpdatedFromTwoThreadsGivesWholeFrames) {
  const Frame a = Picture(21, true), b = Picture(22, true);
  constexpr int kRounds = 12;
  for (const std::string& file : PluginFiles()) {
    SCOPED_TRACE(file);
    Plugin plugin(qfx_test::BuildDir() + "/frei0r-1/" + file + ".so");
    ASSERT_TRUE(plugin.ok()) << dlerror();
    f0r_instance_t alone = plugin.Make(0.6);
    ASSERT_NE(alone, nullptr);
    const std::vector<Frame> want = plugin.Run(alone, a, b);
    plugin.destruct(alone);

    f0r_instance_t shared = plugin.Make(0.6);
    ASSERT_NE(shared, nullptr);
    f0r_plugin_info_t pi{};
    plugin.info(&pi);
    int first_double = -1;
    for (int i = pi.num_params - 1; i >= 0; --i) {
      f0r_param_info_t p{};
      plugin.param_info(&p, i);
      if (p.type == F0R_PARAM_DOUBLE) first_double = i;
    }
    // Each thread renders the frames over and over, and also sets a parameter to the value
    // it already has (a host re-sending its settings before each slice).
    auto work = [&](std::vector<Frame>* got) {
      double x = 0.6;
      for (int round = 0; round < kRounds; ++round)
        for (int f = 0; f < kFrames; ++f) {
          Frame o(a.size());
          if (first_double >= 0) plugin.set(shared, &x, first_double);
          plugin.update2(shared, 0.4 * f, a.data(), b.data(), nullptr, o.data());
          got->push_back(std::move(o));
        }
    };
    std::vector<Frame> got1, got2;
    std::thread t1(work, &got1);
    std::thread t2(work, &got2);
    t1.join();
    t2.join();
    plugin.destruct(shared);
    int wrong = 0;
    for (const std::vector<Frame>* got : {&got1, &got2})
      for (size_t i = 0; i < got->size(); ++i) wrong += (*got)[i] != want[i % kFrames];
    EXPECT_EQ(wrong, 0) << "of " << 2 * kRounds * kFrames << " frames";
  }
}

}  // namespace
