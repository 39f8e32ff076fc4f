#include "tests/support/test_server.h"

namespace quillet::testing {

ServerOptions TestServer::test_options() {
  ServerOptions o;
  o.bind_address = "0.0.0.0";  // reachable from 127.0.0.2 too, which plays another machine
  o.port = 0;
  o.io_threads = 2;
  o.pool_threads = 4;
  o.stop_grace = std::chrono::milliseconds(2000);
  return o;
}

TestServer::TestServer(const Pipeline& pipeline, Lifespan lifespan, ServerOptions options)
    : server_(std::make_unique<Server>(options, pipeline, std::move(lifespan))) {
  server_->start();
}

TestServer::~TestServer() { server_->stop(); }

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

}  // namespace quillet::testing
