// A helper program (ffmpeg, ffprobe) started with an argument vector, never through a shell,
// with its standard input and/or output on pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qfx::host {

// Full path of `name` on PATH, or empty.
std::string FindProgram(const std::string& name);

// Set by SIGINT/SIGTERM; long loops stop and clean up when they see it.
bool Interrupted();
void InstallInterruptHandlers();

class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH). Standard error is inherited; standard input comes from
  // /dev/null unless `pipe_stdin`.
  ChildProcess(const std::vector<std::string>& argv, bool pipe_stdin, bool pipe_stdout);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the child stopped reading (it exited or failed) or on interruption.
  bool Write(const void* data, size_t size);
  // Reads up to `size` bytes, fewer only at end of output; returns the count.
  size_t Read(void* data, size_t size);
  std::string ReadAll();
  void CloseStdin();
  // Waits for the child; its exit status, or 128 + signal.
  int Wait();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
};

}  // namespace qfx::host
