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

TEST(Server, APortThatCannotBeBoundRunsTheStopHookAndSaysWhy) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "static");
  Pipeline pipeline(tmp.path() / "static");
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  ServerOptions options = testing::TestServer::test_options();
  options.bind_address = "127.0.0.1";
  options.port = taken.local_endpoint().port();
  int started = 0, stopped = 0;
  Server server(options, pipeline, {[&] { ++started; }, [&] { ++stopped; }});
  try {
    server.start();
    FAIL() << "bound a port that is taken";
  } catch (const BindError& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(options.port)), std::string::npos);
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
}

TEST(Server, AnAddressInUseIsTriedAgainForTheBindRetry) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "static");
  Pipeline pipeline(tmp.path() / "static");
  pipeline.add_routes(
      {Route{.method = "GET", .path = "/up", .handler = [](Call&) { return text_reply("up"); }}});
  for (bool released : {true, false}) {
    SCOPED_TRACE(released ? "released after 300 ms" : "never released");
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    ServerOptions options = testing::TestServer::test_options();
    options.bind_address = "127.0.0.1";
    options.port = taken.local_endpoint().port();
    options.bind_retry = std::chrono::milliseconds(released ? 3000 : 500);
    std::thread holder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (released) taken.close();
    });
    Server server(options, pipeline, {});
    const auto started = std::chrono::steady_clock::now();
    if (released) {
      EXPECT_NO_THROW(server.start());
      EXPECT_EQ(
          testing::send({"GET", "http://127.0.0.1:" + std::to_string(options.port) + "/up"}).body,
          "up");
      server.stop();
    } else {
      EXPECT_THROW(server.start(), BindError);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(released ? 250 : 500));
    EXPECT_LT(took, std::chrono::milliseconds(released ? 2000 : 1500));
    holder.join();
  }
}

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
