// Running built programs and outside tools from tests: the build folder, whether a tool is
// installed, a child process with an argument vector (never a shell) whose output is kept, and
// a fixture giving each test a temporary folder to run programs in.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace qfx_test {

// The build folder: $QFX_BUILD_DIR, else the one this test was built in.
inline std::string BuildDir() {
  const char* dir = std::getenv("QFX_BUILD_DIR");
  return dir && *dir ? dir : QFX_DEFAULT_BUILD_DIR;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when `name` is an executable in a folder of PATH.
inline bool OnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// OnPath for a tool a test needs. Setup installs every one, so a missing tool is a failure and
// a broken install cannot pass as a run of skipped tests. QFX_ALLOW_MISSING_TOOLS=1 lets a
// machine without the tool run the rest: then this only returns false, and the caller skips.
inline bool HaveProgram(const char* name) {
  if (OnPath(name)) return true;
  const char* allow = std::getenv("QFX_ALLOW_MISSING_TOOLS");
  if (allow == nullptr || std::string(allow) != "1")
    ADD_FAILURE() << name << " is not on PATH (set QFX_ALLOW_MISSING_TOOLS=1 to run without it)";
  return false;
}

// Runs args[0] (searched on PATH) with `args`, standard input from /dev/null, standard output
// into the file `out` and standard error into `err` (the same file when the names are equal).
// The environment is this process's with each NAME=VALUE of `env` set in place of NAME's.
// `while_running`, if given, is called with the child's id before it is waited for. Returns
// the exit status, 128 + the signal for a killed child, or -1 when it could not start.
inline int RunProgram(std::vector<std::string> args, const std::vector<std::string>& env,
                      const std::string& out, const std::string& err,
                      const std::function<void(pid_t)>& while_running = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string s = *e;
    bool replaced = false;
    for (const std::string& x : env)
      if (s.substr(0, s.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env_strings.push_back(s);
  }
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err == out)
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int result = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
    if (while_running) while_running(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  return result;
}

// What a program run by ProgramFolderTest::Run did: its exit status (as RunProgram's) and what
// it wrote to standard output and standard error.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A fixture with a fresh folder under the system's temporary one for each test, named
// `prefix`XXXXXX and removed with everything in it after the test.
class ProgramFolderTest : public ::testing::Test {
 protected:
  explicit ProgramFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix_ + "XXXXXX")).string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // The path of `name` in the folder.
  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  // `args` run as RunProgram runs them, its output read back from out.txt and err.txt in the
  // folder.
  Outcome Run(std::vector<std::string> args) {
    Outcome o;
    o.status = RunProgram(std::move(args), {}, P("out.txt"), P("err.txt"));
    o.out = Slurp(P("out.txt"));
    o.err = Slurp(P("err.txt"));
    return o;
  }

  std::string dir_;

 private:
  std::string prefix_;
};

}  // namespace qfx_test
