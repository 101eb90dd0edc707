// SIGINT and SIGTERM: long loops poll the flag, stop, and remove what they had started writing.
#pragma once

namespace qfx::host {

// Installs the handlers (no SA_RESTART, so blocked calls return and the flag is seen).
void InstallInterruptHandlers();

// True once SIGINT or SIGTERM arrived.
bool Interrupted();

// The signal that interrupted qfx, 0 when none did.
int InterruptSignal();

}  // namespace qfx::host
