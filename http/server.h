#pragma once
// The HTTP/1.1 server: accepts connections, reads requests with the body-size limit,
// hands them to the pipeline (on the worker pool when they may block) and writes the
// replies. Asio and Beast stay inside server.cpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/pipeline.h"

namespace quillet {

struct ServerOptions {
  std::string bind_address = "0.0.0.0";
  uint16_t port = 80;                                // 0: any free port (tests)
  unsigned io_threads = 0;                           // 0: one per core, at most 8
  unsigned pool_threads = 16;                        // blocking route work
  unsigned sender_pool_threads = 2;                  // blocking routes of WorkPool::senders
  std::chrono::milliseconds header_timeout{15'000};  // idle keep-alive wait + header read
  std::chrono::milliseconds body_timeout{60'000};
  std::chrono::milliseconds stop_grace{5'000};  // requests in progress at stop
  /// How long an address in use is tried again before the start gives up: a process ended
  /// just before may still be letting go of it.
  std::chrono::milliseconds bind_retry{0};
  /// Connections served at once, so that descriptors stay free for the database files the
  /// snapshots are read from. Beyond it a new connection takes the place of one that is not
  /// at work (one without a whole request first, then one idle after a reply, oldest first),
  /// or is closed at once; up to 64 such places may be ending meanwhile. One whose request
  /// has begun arriving is not cut off: it gets that request answered, then ends.
  std::size_t max_connections = 10'000;
  /// Connections one client address may hold: far more than the terminals of one PC need.
  std::size_t max_connections_per_address = 2'000;
};

/// The start and stop hook run around serving (the refresh loop lives there).
struct Lifespan {
  std::function<void()> on_start = [] {};
  std::function<void()> on_stop = [] {};
  /// Called as the server stops accepting, before it waits for the requests in progress:
  /// whatever parks requests must answer them now.
  std::function<void()> on_stopping = [] {};
};

/// The listening address could not be taken.
struct BindError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Server {
 public:
  Server(ServerOptions options, const Pipeline& pipeline, Lifespan lifespan);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Runs the start hook, binds (trying an address in use again for bind_retry) and starts
  /// serving on background threads. On a bind failure runs the stop hook and throws BindError.
  void start();
  /// The bound port (useful when started on port 0).
  uint16_t port() const;
  /// Stops accepting, lets requests in progress finish within the grace time, closes idle
  /// connections, then runs the stop hook. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillet
