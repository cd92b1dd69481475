// Reading the frames a chat client sends. Properties: nothing crashes, and
// the texts read (the content is stored and sent to every participant) are
// valid UTF-8.
#include "chat/incoming_frame.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::optional<chat::IncomingFrame> frame =
      chat::ReadIncomingFrame(fuzz::AsText(data, size));
  if (!frame) return 0;
  FUZZ_CHECK(fuzz::IsValidUtf8(frame->Type));
  FUZZ_CHECK(fuzz::IsValidUtf8(frame->Content));
  FUZZ_CHECK(fuzz::IsValidUtf8(frame->SenderName));
  return 0;
}
