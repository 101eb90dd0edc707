// posix_spawn with pipes, and the interrupt flag.
#include "host/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/module_host.h"

// Finds a program on PATH, runs it with posix_spawn and moves bytes through blocking pipes to its
// standard input and output. A signal handler sets one flag, and Read and Write give up on an
// interrupted system call once it is set. A caller writes, closes the child's input or reads its
// output, then calls Wait for the status; the destructor kills and reaps a child that is still
// running. A field of -1 means no process or no open descriptor, so cleanup can be repeated.
extern char** environ;

namespace qfx::host {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

bool Interrupted() { return g_interrupted != 0; }

void InstallInterruptHandlers() {
  // No SA_RESTART: a blocked pipe read or write returns so the loop can see the flag.
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a child that exits early shows up as EPIPE instead
}

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    // On the last entry colon is npos and the oversized length is cut at the string's end:
    // "/usr/bin:/bin" gives "/usr/bin" from 0, then "/bin" from 9.
    std::string dir = dirs.substr(start, colon - start);
    // An empty PATH entry means the current directory, by POSIX convention.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    // The regular-file test matters because directories can pass X_OK too.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool pipe_stdin,
                           bool pipe_stdout) {
  const std::string program = FindProgram(argv.at(0));
  if (program.empty())
    throw RenderError{argv[0] + " was not found on PATH; videos are read and written through it. " +
                      "Install it (Debian/Ubuntu: sudo apt-get install ffmpeg) or use still " +
                      "images and numbered PNG sequences."};
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the parent's pipe ends out of the child, which would otherwise hold its own
  // input open and never see its end. The copies made by dup2 lose the flag and survive exec.
  if ((pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (pipe_stdout && pipe2(out_pipe, O_CLOEXEC) != 0)) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
      if (fd >= 0) close(fd);
    throw RenderError{"cannot create a pipe: " + std::string(std::strerror(errno))};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_stdin)
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

  // The child starts with default signal handling even though we ignore SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // The parent must drop the child's ends: a write end kept here would stop Read from ever
  // reaching end of output, and a read end would hide the child's exit from Write.
  if (pipe_stdin) close(in_pipe[0]);
  if (pipe_stdout) close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  // posix_spawn returns the error number itself. The destructor does not run when a constructor
  // throws, so the descriptors are closed here.
  if (rc != 0) {
    pid_ = -1;
    CloseStdin();
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
    throw RenderError{"cannot start " + program + ": " + std::strerror(rc)};
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    // Still running here means we are abandoning it (an error or an interruption). Stop it
    // before closing its pipes, so it neither reports a broken pipe nor finishes a file.
    int status = 0;
    // Zero means still running; if the child has already exited, this call reaps it.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  CloseStdin();
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

bool ChildProcess::Write(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(in_fd_, p, size);
    if (n < 0) {
      if (errno == EINTR && !Interrupted()) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t ChildProcess::Read(void* data, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(out_fd_, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR && !Interrupted()) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::string ChildProcess::ReadAll() {
  std::string out;
  char buf[4096];
  for (;;) {
    size_t n = Read(buf, sizeof buf);
    out.append(buf, n);
    // A short count ends the loop: 5000 bytes arrive as 4096 and 904, while 8192 need a third,
    // empty read.
    if (n < sizeof buf) break;
  }
  return out;
}

void ChildProcess::CloseStdin() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

int ChildProcess::Wait() {
  // A child that reads until end of input would never exit if this stayed open. Output is not
  // drained here, so read it first or a full pipe can block both sides.
  CloseStdin();
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return -1;
    }
  }
  // The id is reaped and may be reused, so the destructor must not signal it.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace qfx::host
