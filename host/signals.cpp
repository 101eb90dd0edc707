// The interrupt flag set by SIGINT and SIGTERM.
#include "host/signals.h"

#include <signal.h>

#include <csignal>

namespace qfx::host {
namespace {

volatile std::sig_atomic_t g_signal = 0;

void OnInterrupt(int signal) {
  if (g_signal == 0) g_signal = signal;
}

}  // namespace

bool Interrupted() { return g_signal != 0; }

int InterruptSignal() { return g_signal; }

void InstallInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a closed standard output shows up as a failed write instead
}

}  // namespace qfx::host
