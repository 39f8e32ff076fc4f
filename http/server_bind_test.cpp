// Binding the listening address, on Linux and Windows alike (no HTTP client library: the
// reply is read with Beast).
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <thread>

#include "http/server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace quillet {
namespace {

std::string get_body(uint16_t port, const std::string& target) {
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response.body();
}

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
      EXPECT_EQ(get_body(options.port, "/up"), "up");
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

}  // namespace
}  // namespace quillet
