#include "http/server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <future>
#include <optional>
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

// With every place at work on a request a new connection is closed at once; connections
// that only wait for their next request make room for new ones, the oldest first.
TEST(Server, ConnectionsBeyondTheCapAreClosedUnlessAWaitingOneMakesRoom) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "static");
  Pipeline pipeline(tmp.path() / "static");
  std::atomic<int> in_route{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pipeline.add_routes({Route{.method = "GET",
                             .path = "/hold",
                             .handler =
                                 [&](Call&) {
                                   ++in_route;
                                   released.wait();
                                   return text_reply("held");
                                 }},
                       Route{.method = "GET",
                             .path = "/ping",
                             .handler = [](Call&) { return text_reply("pong"); },
                             .blocking = false}});
  ServerOptions options = testing::TestServer::test_options();
  options.max_connections = 3;
  testing::TestServer server(pipeline, {}, options);
  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> held;
  for (int i = 0; i < 3; ++i) {
    auto& socket = held.emplace_back(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    boost::asio::write(
        socket, boost::asio::buffer(std::string_view("GET /hold HTTP/1.1\r\nHost: hub\r\n\r\n")));
  }
  ASSERT_TRUE(testing::wait_until([&] { return in_route == 3; }));
  EXPECT_THROW(testing::send({"GET", server.url("/ping")}), std::runtime_error);
  release.set_value();
  for (auto& socket : held) {
    std::string reply;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(reply), "held");
  }
  // All three now wait for a next request that does not come: one of them makes room.
  EXPECT_TRUE(testing::wait_until([&] {
    try {
      return testing::send({"GET", server.url("/ping")}).body == "pong";
    } catch (const std::runtime_error&) {
      return false;  // a closed one has not ended yet
    }
  }));
  // Their replies are read, so a readable one has been closed by the server.
  auto closed = [&held] {
    std::vector<pollfd> ready;
    for (auto& socket : held) ready.push_back({.fd = socket.native_handle(), .events = POLLIN});
    return ::poll(ready.data(), ready.size(), 0);
  };
  EXPECT_TRUE(testing::wait_until([&] { return closed() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(closed(), 1) << "one ping, one waiting connection closed for it";
}

namespace asio = boost::asio;

// A raw connection from `source` that sends what it is given and reads what comes back.
class RawClient {
 public:
  RawClient(const std::string& source, uint16_t port) : socket_(ioc_) {
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address(source), 0});
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  /// Sends `bytes`, then reads until the server ends the connection or `limit` passes: what
  /// came (empty when cut without a reply), or nullopt when it did not end.
  std::optional<std::string> send_and_read_to_end(std::string_view bytes,
                                                  std::chrono::milliseconds limit) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string got;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready{.fd = socket_.native_handle(), .events = POLLIN};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1)
        return std::nullopt;
      char bytes_in[4096];
      const ssize_t n = ::recv(socket_.native_handle(), bytes_in, sizeof bytes_in, 0);
      if (n <= 0) return got;
      got.append(bytes_in, n);
    }
  }
  /// The status of the reply, or 0 when none came within `limit`.
  int status(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (reply_.find("\r\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready{.fd = socket_.native_handle(), .events = POLLIN};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return 0;
      char bytes[4096];
      const ssize_t n = ::recv(socket_.native_handle(), bytes, sizeof bytes, 0);
      if (n <= 0) break;
      reply_.append(bytes, n);
    }
    return reply_.size() > 12 ? std::stoi(reply_.substr(9, 3)) : 0;
  }

 private:
  asio::io_context ioc_;
  asio::ip::tcp::socket socket_;
  std::string reply_;
};

std::string post_header(std::size_t length) {
  return "POST /echo HTTP/1.1\r\nHost: hub\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// A body takes its share of the memory budget before it is read: one that does not fit
// is answered 503 at once, the others go on, and the share comes back when it is done.
TEST(Server, BodiesBeyondTheMemoryBudgetAreRefusedAtOnce) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "static");
  Pipeline pipeline(tmp.path() / "static");
  pipeline.add_routes({Route{.method = "POST", .path = "/echo", .handler = [](Call& c) {
                               return text_reply(std::to_string(c.request.body.size()));
                             }}});
  testing::TestServer server(pipeline);
  constexpr std::size_t nine_mb = 9'000'000;
  std::vector<std::unique_ptr<RawClient>> holding;  // each mid-body, from an address of its own
  for (int i = 0; i < 7; ++i) {
    holding.push_back(
        std::make_unique<RawClient>("127.0.1." + std::to_string(i + 1), server.port()));
    holding.back()->send(post_header(nine_mb) + std::string(1000, 'a'));
  }
  ASSERT_TRUE(testing::wait_until([&] { return pipeline.memory().in_use() == 7 * nine_mb; }))
      << pipeline.memory().in_use();
  RawClient same_address("127.0.1.1", server.port());
  same_address.send(post_header(nine_mb));
  EXPECT_EQ(same_address.status(), 503) << "beyond its address's share";
  RawClient eighth("127.0.1.8", server.port());
  eighth.send(post_header(nine_mb));
  EXPECT_EQ(eighth.status(), 503) << "beyond the whole budget";
  RawClient small("127.0.1.8", server.port());
  small.send(post_header(1000) + std::string(1000, 'b'));
  EXPECT_EQ(small.status(), 200) << "what fits is served meanwhile";
  EXPECT_EQ(testing::send({"GET", server.url("/echo")}).status, 405) << "as is what has no body";

  holding.front()->send(std::string(nine_mb - 1000, 'a'));
  EXPECT_EQ(holding.front()->status(), 200);
  holding.front().reset();
  ASSERT_TRUE(testing::wait_until([&] { return pipeline.memory().in_use() == 6 * nine_mb; }));
  RawClient now_fits("127.0.1.8", server.port());
  now_fits.send(post_header(nine_mb) + std::string(nine_mb, 'c'));
  EXPECT_EQ(now_fits.status(), 200);

  // A chunked body grows its share as it comes and is refused when the next step does not fit.
  RawClient chunked("127.0.1.2", server.port());
  chunked.send("POST /echo HTTP/1.1\r\nHost: hub\r\nTransfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "100000\r\n" + std::string(0x100000, 'd') + "\r\n";
  int status = 0;
  for (int i = 0; i < 16 && status == 0; ++i) {
    chunked.send(chunk);
    status = chunked.status(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 503);
}

// With every place held, a new connection makes room by ending the oldest connection not
// at work. One whose request has begun arriving gets that request answered, then ends; only
// one that has sent nothing, or waits idle after a reply, ends at once. One whose request
// stalls ends after a short grace, not the header timeout.
TEST(Server, AConnectionEndedToMakeRoomFinishesTheRequestItHasBegun) {
  struct Case {
    std::string name, before, after;
    std::string reply;  // what the connection gets after making room: "" when cut off
    std::chrono::milliseconds not_before, within;  // when it ends
  };
  using std::chrono::milliseconds;
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: hub\r\n\r\n";
  const std::vector<Case> cases{
      {"nothing sent", "", "", "", milliseconds(0), milliseconds(500)},
      {"idle after a reply", ping, "", "", milliseconds(0), milliseconds(500)},
      {"part of a header", "GET /ping HTTP/1.1\r\nHost: hub\r\n", "\r\n", "pong", milliseconds(0),
       milliseconds(500)},
      {"part of a body", post_header(10) + "12345", "67890", "10", milliseconds(0),
       milliseconds(500)},
      {"a header that stalls", "GET /ping HTTP/1.1\r\n", "", "", milliseconds(500),
       milliseconds(3000)},
  };
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "static");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline pipeline(tmp.path() / "static");
    std::atomic<bool> in_route{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pipeline.add_routes({Route{.method = "GET",
                               .path = "/hold",
                               .handler =
                                   [&](Call&) {
                                     in_route = true;
                                     released.wait();
                                     return text_reply("held");
                                   }},
                         Route{.method = "GET",
                               .path = "/ping",
                               .handler = [](Call&) { return text_reply("pong"); },
                               .blocking = false},
                         Route{.method = "POST", .path = "/echo", .handler = [](Call& call) {
                                 return text_reply(std::to_string(call.request.body.size()));
                               }}});
    ServerOptions options = testing::TestServer::test_options();
    options.max_connections = 2;
    testing::TestServer server(pipeline, {}, options);
    // Let go however the case ends: the server stops only once the route returns.
    std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> let_go(
        &release, [](std::promise<void>* p) { p->set_value(); });
    // The other place is at work, so the case's connection is the one that goes.
    RawClient at_work("127.0.0.1", server.port());
    at_work.send("GET /hold HTTP/1.1\r\nHost: hub\r\n\r\n");
    ASSERT_TRUE(testing::wait_until([&] { return in_route.load(); }));
    RawClient oldest("127.0.0.1", server.port());
    oldest.send(c.before);
    if (c.before == ping) {
      ASSERT_EQ(oldest.status(), 200);
    }
    std::this_thread::sleep_for(milliseconds(20));  // the server reads it
    RawClient newcomer("127.0.0.2", server.port());
    newcomer.send(ping);
    EXPECT_EQ(newcomer.status(), 200) << "the newcomer is served";
    const auto asked = std::chrono::steady_clock::now();
    const auto got = oldest.send_and_read_to_end(c.after, c.within);
    ASSERT_TRUE(got) << "the connection did not end";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, c.not_before);
    if (c.reply.empty()) {
      EXPECT_EQ(*got, "");
    } else {
      EXPECT_NE(got->find("HTTP/1.1 200"), std::string::npos) << *got;
      EXPECT_NE(got->find("Connection: close"), std::string::npos) << *got;
      EXPECT_TRUE(got->ends_with("\r\n\r\n" + c.reply)) << *got;
    }
  }
}

}  // namespace
}  // namespace quillet
