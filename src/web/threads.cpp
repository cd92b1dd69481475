/*
 * Keeps a per-thread flag, false until its own thread sets it.
 */
#include "web/threads.h"

namespace web {

namespace {
thread_local bool io_thread = false;
}

void MarkIoThread() { io_thread = true; }
bool OnIoThread() { return io_thread; }

}  // namespace web
