#pragma once
// Which kind of thread runs a step of a connection, checked in debug builds.
//
// I/O threads run the event loop: every socket completion, reading requests
// (bodies streamed to disk included), finishing answers the socket could not
// take at once, and handing connections over. They never block.
// Handler threads run a request's chain and send its answer without waiting.
#include <cassert>

namespace web {

// Called by each I/O thread before it runs the event loop.
void MarkIoThread();
bool OnIoThread();

}  // namespace web

#define WEB_ASSERT_IO_THREAD() assert(::web::OnIoThread())
#define WEB_ASSERT_NOT_IO_THREAD() assert(!::web::OnIoThread())
