#include "http/server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <future>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait_until.h"

namespace quillet {
namespace {

TEST(Server, StopLetsARequestInProgressFinish) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "static");
  Pipeline pipeline(tmp.path() / "static");
  std::atomic<bool> in_route{false};
  pipeline.add_routes({Route{.method = "GET", .path = "/slow", .handler = [&](Call&) {
                               in_route = true;
                               std::this_thread::sleep_for(std::chrono::milliseconds(300));
                               return text_reply("done");
                             }}});
  int stopped = 0;
  testing::TestServer server(pipeline, {[] {}, [&] { ++stopped; }});
  std::string url = server.url("/slow");
  auto reply = std::async(std::launch::async, [&] { return testing::send({"GET", url}); });
  ASSERT_TRUE(testing::wait_until([&] { return in_route.load(); }));
  server.stop();
  EXPECT_EQ(reply.get().body, "done");
  EXPECT_EQ(stopped, 1);
}

TEST(Server, ConnectionsBeyondTheCapAreClosedAndTheOthersStillServed) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "static");
  Pipeline pipeline(tmp.path() / "static");
  pipeline.add_routes({Route{.method = "GET",
                             .path = "/ping",
                             .handler = [](Call&) { return text_reply("pong"); },
                             .blocking = false}});
  ServerOptions options = testing::TestServer::test_options();
  options.max_connections = 3;
  testing::TestServer server(pipeline, {}, options);
  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> held;
  for (int i = 0; i < 3; ++i) {
    // A reply on the connection shows that the server has taken it and counts it.
    auto& socket = held.emplace_back(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    boost::asio::write(
        socket, boost::asio::buffer(std::string_view("GET /ping HTTP/1.1\r\nHost: hub\r\n\r\n")));
    std::string reply;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(reply), "pong");
  }
  EXPECT_THROW(testing::send({"GET", server.url("/ping")}), std::runtime_error);
  held.pop_back();
  EXPECT_TRUE(testing::wait_until([&] {
    try {
      return testing::send({"GET", server.url("/ping")}).body == "pong";
    } catch (const std::runtime_error&) {
      return false;  // the closed connection is not seen yet
    }
  }));
}

}  // namespace
}  // namespace quillet
