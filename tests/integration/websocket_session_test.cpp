// The WebSocket session's writes and Beast's take turns on the socket: read
// with a raw client that parses every byte the server sends, while another
// thread offers large frames as fast as the session takes them. Whatever
// ends the connection (the peer's close, a message over the cap, the
// session's own close), each frame arrives whole, pongs come between frames,
// and the close frame is the last thing on the wire.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "web/engine.h"
#include "web/server.h"
#include "web/websocket_session.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrameSize = 64 * 1024;
constexpr std::size_t kMaxMessage = 4096;

// The frame the feeder offers as its n-th: "n:" and padding to kFrameSize.
std::string FedFrame(std::uint64_t n) {
  std::string frame = std::to_string(n) + ":";
  frame.resize(kFrameSize, 'f');
  return frame;
}

// The server side: each connection gets a session whose messages are read
// and dropped, except "close", which makes the session close after what it
// has queued. A feeder thread offers FedFrame(0), FedFrame(1), ... to the
// newest session until the test ends.
class SessionServer {
 public:
  SessionServer() {
    web::WebSocketLimits limits;
    limits.max_message = kMaxMessage;
    limits.send_queue = 16;
    engine_.GET("/ws", {[this, limits](web::Context& c) {
      c.Upgrade([this, limits](web::UpgradedConnection connection) {
        auto session = std::make_shared<web::WebSocketSession>(std::move(connection.stream), limits,
                                                                std::move(connection.slot));
        session->Accept(std::move(connection.request), [this, session](boost::beast::error_code ec) {
          if (ec) return;
          std::weak_ptr<web::WebSocketSession> weak = session;
          session->Start({[weak](std::string payload) {
                            auto s = weak.lock();
                            if (!s) return;
                            if (payload == "close") return s->CloseAfterQueued();
                            s->ReadNext();
                          },
                          [](const web::WebSocketEnd&) {}});
          std::lock_guard lock(mutex_);
          newest_ = session;
        });
      });
    }});
    server_ = std::make_unique<web::Server>(engine_, 2, 2, 0);
    port_ = server_->Listen("127.0.0.1", 0);
    server_->Start();
    feeder_ = std::thread([this] { Feed(); });
  }

  ~SessionServer() {
    stop_ = true;
    feeder_.join();
    server_->Stop();
  }

  unsigned short port() const { return port_; }

 private:
  void Feed() {
    std::uint64_t next = 0;
    while (!stop_) {
      std::shared_ptr<web::WebSocketSession> session;
      {
        std::lock_guard lock(mutex_);
        session = newest_;
      }
      if (!session) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      auto frame = std::make_shared<const std::string>(FedFrame(next));
      if (session->Offer({&frame, 1})) {
        ++next;
      } else {
        std::this_thread::sleep_for(1ms);  // the queue is full: the frame was not taken
      }
    }
  }

  web::Engine engine_;
  std::unique_ptr<web::Server> server_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::shared_ptr<web::WebSocketSession> newest_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

bool EndsWithCloseFrame(const std::string& bytes);

// A client on a plain socket: it writes frames by hand and reads raw bytes.
class RawClient {
 public:
  RawClient(unsigned short port, int receive_buffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }

  // The opening handshake; true on a 101 answer. Bytes past the answer stay
  // for ReadToEnd().
  bool Open() {
    if (!connected_) return false;
    Write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    while (received_.find("\r\n\r\n") == std::string::npos) {
      if (!ReadSome()) return false;
    }
    const std::size_t end = received_.find("\r\n\r\n") + 4;
    const bool upgraded = received_.rfind("HTTP/1.1 101", 0) == 0;
    received_.erase(0, end);
    return upgraded;
  }

  // A masked frame from the client, as RFC 6455 requires.
  void SendFrame(std::uint8_t opcode, const std::string& payload) {
    if (opcode == 0x8) sent_close_ = true;
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(payload.size() >> 8);
      frame += static_cast<char>(payload.size() & 0xFF);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    Write(frame);
  }

  // Everything the server sends until it closes the connection. Once the
  // server's close frame is in, the client answers it (unless it began the
  // closing itself) and closes its end, as a client does.
  std::string ReadToEnd() {
    bool closing = false;
    while (ReadSome()) {
      if (closing || !EndsWithCloseFrame(received_)) continue;
      closing = true;
      if (!sent_close_) SendFrame(0x8, "");
      ::shutdown(fd_, SHUT_WR);
    }
    return received_;
  }

 private:
  void Write(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  bool ReadSome() {
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool sent_close_ = false;
  std::string received_;
};

struct ServerFrame {
  std::uint8_t opcode;
  std::string payload;
};

// Where the frame at `at` lies: its opcode, header length and payload
// length; nullopt when the bytes there are not the start of a whole,
// unmasked, unfragmented server frame.
struct FrameSpan {
  std::uint8_t opcode;
  std::size_t header;
  std::uint64_t length;
};
std::optional<FrameSpan> FrameAt(const std::string& bytes, std::size_t at) {
  if (bytes.size() - at < 2) return std::nullopt;
  const auto first = static_cast<std::uint8_t>(bytes[at]);
  const auto second = static_cast<std::uint8_t>(bytes[at + 1]);
  if ((first & 0xF0) != 0x80 || (second & 0x80) != 0) return std::nullopt;  // FIN, no mask
  std::uint64_t length = second & 0x7F;
  std::size_t header = 2;
  const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (bytes.size() - at < header + extra) return std::nullopt;
  if (extra > 0) {
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<std::uint8_t>(bytes[at + 2 + i]);
    header += extra;
  }
  if (bytes.size() - at - header < length) return std::nullopt;
  return FrameSpan{static_cast<std::uint8_t>(first & 0x0F), header, length};
}

// Reads server frames from `bytes`; nullopt when the bytes are not a
// sequence of whole frames (a frame broken into by another, or cut short).
std::optional<std::vector<ServerFrame>> ParseFrames(const std::string& bytes) {
  std::vector<ServerFrame> frames;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::optional<FrameSpan> frame = FrameAt(bytes, at);
    if (!frame) return std::nullopt;
    frames.push_back({frame->opcode, bytes.substr(at + frame->header, frame->length)});
    at += frame->header + frame->length;
  }
  return frames;
}

constexpr std::uint8_t kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA;

// The bytes are whole frames and the last one is a close frame.
bool EndsWithCloseFrame(const std::string& bytes) {
  std::optional<std::uint8_t> last;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::optional<FrameSpan> frame = FrameAt(bytes, at);
    if (!frame) return false;
    last = frame->opcode;
    at += frame->header + frame->length;
  }
  return last == kClose;
}

std::uint16_t CloseCode(const ServerFrame& frame) {
  if (frame.payload.size() < 2) return 1005;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame.payload[0]) << 8 |
                                    static_cast<std::uint8_t>(frame.payload[1]));
}

struct Ending {
  const char* name;
  std::uint16_t expected_close_code;  // 1005: a close frame without a code
  void (*end)(RawClient& client);
};

TEST(WebSocketSession, FramesArriveWholeAndTheCloseFrameIsLastWhateverEndsTheConnection) {
  const Ending endings[] = {
      {"the peer's close", 1000, [](RawClient& client) { client.SendFrame(kClose, std::string("\x03\xe8", 2)); }},
      {"a message over the cap", 1009,
       [](RawClient& client) { client.SendFrame(kText, std::string(kMaxMessage + 1, 'x')); }},
      {"the session's own close", 1005, [](RawClient& client) { client.SendFrame(kText, "close"); }},
  };
  SessionServer server;
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    // A small receive buffer keeps a frame of the session's partly sent
    // while the pings are answered and the connection is ended.
    RawClient client(server.port(), 4096);
    ASSERT_TRUE(client.Open());
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(5ms);
      client.SendFrame(kPing, "ping " + std::to_string(i));
    }
    ending.end(client);
    const std::string received = client.ReadToEnd();

    const auto frames = ParseFrames(received);
    ASSERT_TRUE(frames.has_value()) << "the server's bytes are not whole frames (" << received.size() << " bytes)";
    ASSERT_FALSE(frames->empty());
    EXPECT_EQ(frames->back().opcode, kClose);
    EXPECT_EQ(CloseCode(frames->back()), ending.expected_close_code);
    std::size_t texts = 0, closes = 0;
    std::vector<std::string> pongs;
    std::optional<std::uint64_t> previous;
    for (const ServerFrame& frame : *frames) {
      if (frame.opcode == kClose) ++closes;
      if (frame.opcode == kPong) pongs.push_back(frame.payload);
      if (frame.opcode != kText) continue;
      ++texts;
      // Frames of one session keep the feeder's order (the feeder's numbers
      // run on across connections, and a full queue skips none).
      ASSERT_EQ(frame.payload.size(), kFrameSize);
      const std::uint64_t n = std::stoull(frame.payload.substr(0, frame.payload.find(':')));
      EXPECT_EQ(frame.payload, FedFrame(n));
      if (previous) EXPECT_EQ(n, *previous + 1);
      previous = n;
    }
    EXPECT_EQ(closes, 1u);
    EXPECT_GT(texts, 0u);
    // The pings came before what ended the connection: each was answered, in order.
    ASSERT_EQ(pongs.size(), 10u);
    for (std::size_t i = 0; i < pongs.size(); ++i) EXPECT_EQ(pongs[i], "ping " + std::to_string(i));
  }
}

}  // namespace
