#include "http/response_head.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct HeadCase {
  const char* name;
  Reply reply;
  unsigned version;
  bool keep_alive;
  std::size_t body_length;
  const char* expected;
};

TEST(ResponseHead, IsTheStatusLineTheHeadersInOrderTheLengthAndTheConnectionsFate) {
  Reply redirect = redirect_reply("/next", 307);
  redirect.headers.emplace_back("x-frame-options", "DENY");
  Reply trades = text_reply("1,EURUSD,1.0,buy");
  trades.headers.emplace_back("X-Trades-Version", "42");
  const HeadCase cases[] = {
      {"kept HTTP/1.1 says nothing", trades, 11, true, 16,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Trades-Version: 42\r\nContent-Length: 16\r\n\r\n"},
      {"closed HTTP/1.1 says close", trades, 11, false, 16,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Trades-Version: 42\r\nContent-Length: 16\r\nConnection: close\r\n\r\n"},
      {"kept HTTP/1.0 says keep-alive", trades, 10, true, 16,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Trades-Version: 42\r\nContent-Length: 16\r\nConnection: keep-alive\r\n\r\n"},
      {"closed HTTP/1.0 says nothing", trades, 10, false, 16,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Trades-Version: 42\r\nContent-Length: 16\r\n\r\n"},
      {"no content type, no body", redirect, 11, true, 0,
       "HTTP/1.1 307 Temporary Redirect\r\nlocation: /next\r\nx-frame-options: DENY\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"an error status has its reason", json_reply(Json::object(), 422), 11, true, 2,
       "HTTP/1.1 422 Unprocessable Entity\r\nContent-Type: application/json\r\n"
       "Content-Length: 2\r\n\r\n"},
  };
  std::string head = "left over from the reply before";
  for (const auto& c : cases) {
    write_response_head(head, c.reply, c.version, c.keep_alive, c.body_length);
    EXPECT_EQ(head, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillet
