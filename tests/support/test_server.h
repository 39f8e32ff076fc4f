#pragma once
// The real server on an ephemeral loopback port, for in-process HTTP tests.
#include <memory>
#include <string>

#include "http/server.h"

namespace quillet::testing {

class TestServer {
 public:
  explicit TestServer(const Pipeline& pipeline, Lifespan lifespan = {},
                      ServerOptions options = test_options());
  ~TestServer();
  /// "http://127.0.0.1:{port}{path}".
  std::string url(const std::string& path) const;
  uint16_t port() const { return server_->port(); }
  void stop() { server_->stop(); }
  static ServerOptions test_options();

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace quillet::testing
