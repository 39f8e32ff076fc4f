// The request pipeline through the real server on a loopback port, with test-only routes.
#include "http/pipeline.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "core/log.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/wait_until.h"

namespace quillet {
namespace {

using testing::HttpRequest;
using testing::send;

std::string gunzip(const std::string& data) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return "<not gzip>";
  out.resize(zs.total_out);
  return out;
}

const std::string json = "Content-Type: application/json";

AdmissionCheck refuse_all = [](const Request&) {
  throw HttpError(302, "Not allowed", {{"location", "/"}});
};

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : pipeline_(make_static_dir()) {
    pipeline_.add_routes({
        Route{.method = "POST",
              .path = "/echo-size",
              .handler =
                  [this](Call& c) {
                    ++echo_runs_;
                    return text_reply(std::to_string(c.request.body.size()));
                  }},
        Route{.method = "GET",
              .path = "/sized",
              .inputs = {query("n", InputType::integer)},
              .handler = [](Call& c) { return text_reply(std::string(c.integer("n"), 'x')); },
              .blocking = false},
        Route{.method = "DELETE",
              .path = "/only-delete",
              .handler =
                  [](Call&) {
                    return json_reply(Json{{"ok", true}});
                  }},
        Route{.method = "GET",
              .path = "/items/{id}",
              .inputs = {path_param("id", InputType::integer),
                         query("q", InputType::text).or_default("none")},
              .handler =
                  [](Call& c) {
                    return json_reply(Json{{"id", c.integer("id")}, {"q", c.text("q")}});
                  }},
        Route{.method = "POST",
              .path = "/items/{id}",
              .inputs = {path_param("id", InputType::integer),
                         body_field("id", InputType::integer).checked_only(),
                         body_field("label", InputType::text)},
              .handler =
                  [](Call& c) {
                    return json_reply(Json{{"id", c.integer("id")}, {"label", c.text("label")}});
                  }},
        Route{.method = "POST",
              .path = "/form",
              .inputs = {form_field("a", InputType::text), form_field("b", InputType::integer)},
              .handler =
                  [](Call& c) {
                    return json_reply(Json{{"a", c.text("a")}, {"b", c.integer("b")}});
                  }},
        Route{
            .method = "POST",
            .path = "/model",
            .inputs = {body_field("name", InputType::text), body_field("count", InputType::integer),
                       body_field("on", InputType::boolean).or_default(true)},
            .handler =
                [](Call& c) {
                  return json_reply(Json{{"name", c.text("name")},
                                         {"count", c.integer("count")},
                                         {"on", c.flag("on")}});
                }},
        Route{.method = "POST",
              .path = "/object/{n}",
              .inputs = {path_param("n", InputType::integer), json_object_body()},
              .handler =
                  [](Call& c) {
                    return guarded("Error reading: ", [&] {
                      return json_reply(Json{{"n", c.integer("n")}, {"body", c.object_body()}});
                    });
                  }},
        Route{.method = "GET",
              .path = "/guarded",
              .inputs = {query("n", InputType::integer)},
              .admission = refuse_all,
              .handler = [](Call&) { return text_reply("never"); }},
        Route{.method = "POST",
              .path = "/guarded-json",
              .inputs = {body_field("x", InputType::text)},
              .admission = refuse_all,
              .handler = [](Call&) { return text_reply("never"); }},
        Route{.method = "POST",
              .path = "/guarded-object",
              .inputs = {json_object_body()},
              .admission = refuse_all,
              .handler = [](Call&) { return text_reply("never"); }},
        Route{.method = "GET",
              .path = "/value-error",
              .handler = [](Call&) -> Reply { throw ValueError("not a number: abc"); }},
        Route{.method = "GET",
              .path = "/crash",
              .handler = [](Call&) -> Reply { throw std::runtime_error("boom"); }},
        Route{.method = "GET",
              .path = "/teapot",
              .handler = [](Call&) -> Reply {
                throw HttpError(418, std::string(1200, 't'), {{"x-extra", "1"}});
              }},
        Route{.method = "GET",
              .path = "/slash/",
              .handler = [](Call&) { return text_reply("slash"); }},
        Route{.method = "GET", .path = "/", .handler = [](Call&) { return text_reply("home"); }},
        Route{.method = "GET",
              .path = "/no-cors",
              .inputs = {query("n", InputType::integer)},
              .handler = [](Call&) { return text_reply("done"); },
              .cross_origin = false},
        Route{.method = "GET",
              .path = "/guard",
              .handler =
                  [](Call&) {
                    return guarded(
                        "Error doing it: ", []() -> Reply { throw std::runtime_error("bad"); });
                  }},
    });
    server_ = std::make_unique<testing::TestServer>(pipeline_);
  }

  std::filesystem::path make_static_dir() {
    auto dir = tmp_.path() / "static";
    std::filesystem::create_directories(dir / "css");
    std::ofstream(dir / "css" / "site.css") << "body{color:red}";
    std::ofstream(dir / "big.js") << std::string(70 * 1024, 'j');
    std::ofstream(tmp_.path() / "secret.txt") << "outside";
    return dir;
  }

  std::string url(const std::string& path) { return server_->url(path); }

  testing::TempDir tmp_;
  Pipeline pipeline_;
  std::unique_ptr<testing::TestServer> server_;
  std::atomic<int> echo_runs_{0};
};

TEST_F(PipelineTest, BodyLimitIsTenMillionBytesAndItsRefusalCarriesNoCors) {
  auto ok = send({"POST", url("/echo-size"), std::string(max_body_bytes, 'a')});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "10000000");
  auto big = send({"POST",
                   url("/echo-size"),
                   std::string(max_body_bytes + 1, 'a'),
                   {"Origin: http://elsewhere.example", "Accept-Encoding: gzip"}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "So, many trades are there");
  EXPECT_EQ(big.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(big.has("access-control-allow-origin"));
  EXPECT_FALSE(big.has("content-encoding"));
  EXPECT_EQ(echo_runs_, 1);
  auto get_big = send({"GET", url("/echo-size"), std::string(max_body_bytes + 1, 'a')});
  EXPECT_EQ(get_big.status, 413);
}

TEST_F(PipelineTest, CompressesFromThousandBytesOnlyWhenGzipIsAccepted) {
  struct Case {
    int size;
    const char* accept;
    bool compressed;
  };
  for (auto c : {Case{999, "gzip", false}, Case{1000, "gzip", true},
                 Case{1000, "deflate, br", false}, Case{5000, "gzip, deflate", true}}) {
    auto r = send({"GET",
                   url("/sized?n=" + std::to_string(c.size)),
                   "",
                   {std::string("Accept-Encoding: ") + c.accept}});
    SCOPED_TRACE(std::to_string(c.size) + " " + c.accept);
    EXPECT_EQ(r.has("content-encoding"), c.compressed);
    if (c.compressed) {
      EXPECT_EQ(r.header("content-encoding"), "gzip");
      EXPECT_EQ(r.header("vary"), "Accept-Encoding");
      EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
      EXPECT_EQ(gunzip(r.body), std::string(c.size, 'x'));
    } else {
      EXPECT_EQ(r.body.size(), static_cast<size_t>(c.size));
    }
  }
}

TEST_F(PipelineTest, ErrorRepliesCarryCorsAndAreCompressedButTheCatchAllIsNot) {
  auto teapot =
      send({"GET", url("/teapot"), "", {"Origin: http://a.example", "Accept-Encoding: gzip"}});
  EXPECT_EQ(teapot.status, 418);
  EXPECT_EQ(teapot.header("access-control-allow-origin"), "http://a.example");
  EXPECT_EQ(teapot.header("x-extra"), "1");
  EXPECT_EQ(gunzip(teapot.body), dump_json(Json{{"message", std::string(1200, 't')}}));

  LogCapture log;
  auto crash = send({"GET", url("/crash"), "", {"Origin: http://a.example"}});
  EXPECT_EQ(crash.status, 500);
  EXPECT_EQ(crash.body, R"({"message":"Internal Server Error"})");
  EXPECT_FALSE(crash.has("access-control-allow-origin"));
  EXPECT_TRUE(log.contains("ERROR:root:Internal Server Error: boom"));
}

TEST_F(PipelineTest, PreflightIsAnsweredWithoutReachingTheRoute) {
  auto r = send({"OPTIONS",
                 url("/echo-size"),
                 "",
                 {"Origin: http://x.example", "Access-Control-Request-Method: PUT",
                  "Access-Control-Request-Headers: X-Token"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("access-control-allow-origin"), "http://x.example");
  EXPECT_NE(r.header("access-control-allow-methods").find("PUT"), std::string::npos);
  EXPECT_EQ(r.header("access-control-allow-headers"), "X-Token");
  EXPECT_EQ(echo_runs_, 0);
  auto plain = send({"GET", url("/sized?n=1")});
  EXPECT_FALSE(plain.has("access-control-allow-origin"));
}

// Routes for programs rather than browsers (the terminals' EAs) let no other site's page
// read their replies: no allowing header on them, their errors or their preflight.
TEST_F(PipelineTest, RoutesWithoutCrossOriginAllowNoOtherSite) {
  const std::string origin = "Origin: http://x.example";
  auto done = send({"GET", url("/no-cors?n=1"), "", {origin}});
  EXPECT_EQ(done.body, "done");
  auto invalid = send({"GET", url("/no-cors?n=x"), "", {origin}});
  EXPECT_EQ(invalid.status, 422);
  auto preflight =
      send({"OPTIONS", url("/no-cors"), "", {origin, "Access-Control-Request-Method: GET"}});
  EXPECT_EQ(preflight.status, 405);
  for (const auto* r : {&done, &invalid, &preflight}) {
    EXPECT_FALSE(r->has("access-control-allow-origin"));
    EXPECT_FALSE(r->has("access-control-allow-methods"));
  }
}

// A page of another site may make a browser post anything to the hub; whatever admitted
// the browser (its address, a token cookie sent along to a same-site page), the post is
// refused before the route or its admission sees it. Programs send neither header.
TEST_F(PipelineTest, StateChangesFromAnotherSitesPageAreRefused) {
  const std::string form = "Content-Type: application/x-www-form-urlencoded";
  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  const Case cases[] = {
      {{}, 200},
      {{"Origin: http://127.0.0.1"}, 200},
      {{"Origin: http://localhost:80", "Referer: http://evil.example/"}, 200},
      {{"Referer: http://127.0.0.1/accounts"}, 200},
      {{"Origin: http://evil.example"}, 403},
      {{"Origin: http://127.0.0.1:8080"}, 403},  // another server on the same machine
      {{"Origin: null"}, 403},
      {{"Referer: http://evil.example/page"}, 403},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers = c.headers;
    headers.push_back(form);
    SCOPED_TRACE(c.headers.empty() ? "no header" : c.headers.front());
    const int runs_before = echo_runs_;
    for (const char* method : {"POST", "DELETE"}) {
      auto r = send({method, url(method == std::string("POST") ? "/echo-size" : "/only-delete"),
                     "a=1", headers});
      EXPECT_EQ(r.status, c.status) << method;
      if (c.status == 403) {
        EXPECT_EQ(r.body, R"({"message":"Refused: the request came from another site's page."})");
      }
    }
    EXPECT_EQ(echo_runs_ - runs_before, c.status == 200 ? 1 : 0);
  }
  // Refused before admission and input checks, so it cannot tell which would pass.
  EXPECT_EQ(send({"POST", url("/guarded-json"), "{oops", {json, "Origin: null"}}).status, 403);
  EXPECT_EQ(send({"GET", url("/sized?n=1"), "", {"Origin: http://evil.example"}}).status, 200);
}

// No page of the hub may be shown inside another site's frame (clickjacking).
TEST_F(PipelineTest, EveryReplyForbidsFraming) {
  for (const char* path : {"/sized?n=3", "/nowhere", "/crash", "/static/css/site.css", "/slash"}) {
    auto r = send({"GET", url(path)});
    SCOPED_TRACE(path);
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    EXPECT_EQ(r.header("content-security-policy"), "frame-ancestors 'none'");
  }
}

TEST_F(PipelineTest, RoutingFailuresAndErrorHandlers) {
  LogCapture log;
  struct Case {
    const char* method;
    const char* path;
    long status;
    const char* body;
  };
  for (auto c : {
           Case{"GET", "/nowhere", 404, R"({"message":"Not Found"})"},
           Case{"GET", "/only-delete", 405, R"({"message":"Method Not Allowed"})"},
           Case{"GET", "/value-error", 400, R"({"message":"not a number: abc"})"},
           Case{"GET", "/guard", 500, R"({"message":"Error doing it: bad"})"},
           Case{"GET", "/guarded?n=abc", 302, R"({"message":"Not allowed"})"},
       }) {
    auto r = send({c.method, url(c.path)});
    SCOPED_TRACE(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
  EXPECT_EQ(send({"GET", url("/only-delete")}).header("allow"), "DELETE");
  EXPECT_EQ(send({"GET", url("/guarded")}).header("location"), "/");
  EXPECT_TRUE(log.contains("ERROR:root:ValueError: not a number: abc"));
  EXPECT_EQ(log.count_prefix("ERROR:root:Internal"), 0u);
}

TEST_F(PipelineTest, TargetsThatAreNoPathFindNoRoute) {
  for (const char* target : {"*", "", "http://elsewhere/"}) {
    Request request;
    request.method = "GET";
    request.path = target;
    EXPECT_EQ(pipeline_.handle(request).status, 404) << target;
  }
}

TEST_F(PipelineTest, OneMatchDecidesWhereARequestGoes) {
  auto match = [this](const char* method, const char* path) {
    Request request;
    request.method = method;
    request.path = path;
    return pipeline_.match(request);
  };
  const Match item = match("GET", "/items/12");
  ASSERT_TRUE(item.route);
  EXPECT_EQ(item.route->path, "/items/{id}");
  EXPECT_EQ(item.params, (PathParams{{"id", "12"}}));
  EXPECT_TRUE(item.blocking());
  EXPECT_FALSE(match("HEAD", "/sized").blocking()) << "HEAD takes the GET route";
  EXPECT_EQ(match("HEAD", "/sized").route->method, "GET");

  const Match wrong_method = match("PUT", "/items/12");
  EXPECT_FALSE(wrong_method.route);
  ASSERT_TRUE(wrong_method.same_path);
  EXPECT_EQ(wrong_method.same_path->method, "GET");
  EXPECT_FALSE(wrong_method.slash_twin);

  EXPECT_EQ(match("GET", "/slash").slash_twin, "/slash/");
  EXPECT_EQ(match("GET", "/items/12/").slash_twin, "/items/12");
  EXPECT_FALSE(match("GET", "/items//").slash_twin) << "an empty parameter matches nothing";
  EXPECT_TRUE(match("GET", "/static/css/site.css").static_file);
  EXPECT_TRUE(match("GET", "/static/css/site.css").blocking());
  for (const char* nowhere : {"/nowhere", "*", ""}) {
    const Match none = match("GET", nowhere);
    EXPECT_FALSE(none.route || none.same_path || none.slash_twin || none.static_file) << nowhere;
  }
}

TEST_F(PipelineTest, TrailingSlashRedirects) {
  auto r = send({"GET", url("/slash?x=1")});
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(r.header("location"), "/slash/?x=1");
  EXPECT_EQ(send({"GET", url("/items/5/")}).header("location"), "/items/5");
}

// The decoded path once went back out as it was: a CR LF in it wrote a header of its own
// (Set-Cookie) into the redirect.
TEST_F(PipelineTest, RedirectLocationIsReEncodedAndControlCharactersFindNoPath) {
  for (const char* planted : {"/items/x%0d%0aSet-Cookie:%20access_token=PLANTED;x=/?;Path=/",
                              "/items/x%0aX-Injected:%201/", "/items/tab%09/", "/items/del%7F/"}) {
    auto r = send({"GET", url(planted)});
    SCOPED_TRACE(planted);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"message":"Not Found"})");
    EXPECT_FALSE(r.has("set-cookie"));
    EXPECT_FALSE(r.has("x-injected"));
    EXPECT_FALSE(r.has("location"));
  }
  struct Case {
    const char* target;
    const char* location;
  };
  for (auto c : {Case{"/items/a%20b%22%3C%3E%25%5C/?q=1", "/items/a%20b%22%3C%3E%25%5C?q=1"},
                 Case{"/items/Zo%C3%AB/", "/items/Zo%C3%AB"},
                 Case{"/items/a%3Fb%23c/", "/items/a%3Fb%23c"},  // no query, no fragment
                 Case{"/items/-._~!$&'()*+,;=:@/", "/items/-._~!$&'()*+,;=:@"}}) {
    auto r = send({"GET", url(c.target)});
    EXPECT_EQ(r.status, 307) << c.target;
    EXPECT_EQ(r.header("location"), c.location) << c.target;
  }
}

TEST_F(PipelineTest, ValidationEntriesForPathQueryFormAndJson) {
  auto path = send({"GET", url("/items/abc")});
  EXPECT_EQ(path.status, 422);
  EXPECT_EQ(
      path.body,
      dump_json(Json{
          {"message",
           Json::array({Json{
               {"type", "int_parsing"},
               {"loc", {"path", "id"}},
               {"msg", "Input should be a valid integer, unable to parse string as an integer"},
               {"input", "abc"}}})}}));
  EXPECT_EQ(send({"GET", url("/items/7?q=hi")}).body, R"({"id":7,"q":"hi"})");
  EXPECT_EQ(send({"GET", url("/items/7")}).body, R"({"id":7,"q":"none"})");
  EXPECT_EQ(send({"GET", url("/sized?n=x")}).status, 422);

  auto form =
      send({"POST", url("/form"), "a=&c=1", {"Content-Type: application/x-www-form-urlencoded"}});
  EXPECT_EQ(form.status, 422);
  auto entries = Json::parse(form.body)["message"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["loc"], Json::array({"body", "a"}));
  EXPECT_EQ(entries[0]["type"], "missing");
  EXPECT_EQ(entries[1]["loc"], Json::array({"body", "b"}));
  EXPECT_FALSE(entries[0].contains("ctx"));

  auto json_bad =
      send({"POST", url("/model"), "{\"name\": x}", {"Content-Type: application/json"}});
  EXPECT_EQ(json_bad.status, 422);
  auto bad = Json::parse(json_bad.body)["message"][0];
  EXPECT_EQ(bad["type"], "json_invalid");
  EXPECT_EQ(bad["loc"], Json::array({"body", 9}));
  EXPECT_TRUE(bad.contains("ctx"));

  auto types = send({"POST", url("/model"), R"({"name": 5, "count": "12"})", {json}});
  auto wrong = Json::parse(types.body)["message"];
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0]["type"], "string_type");
  EXPECT_EQ(wrong[0]["input"], 5);
  EXPECT_EQ(send({"POST", url("/model"), R"({"name":"n","count":"12"})", {json}}).body,
            R"({"name":"n","count":12,"on":true})");
  EXPECT_EQ(send({"POST", url("/model"), R"({"name":"n","count":-1,"on":"off"})", {json}}).body,
            R"({"name":"n","count":-1,"on":false})");
  auto huge = Json::parse(
      send({"POST", url("/model"), R"({"name":"n","count":9223372036854775808})", {json}}).body);
  EXPECT_EQ(huge["message"][0]["type"], "int_parsing_size") << "beyond 64 bits is refused";
  EXPECT_EQ(Json::parse(send({"POST", url("/model"), "", {json}}).body)["message"][0]["loc"],
            Json::array({"body"}));
}

TEST_F(PipelineTest, ACheckedOnlyInputIsValidatedButTheHandlerGetsTheOtherOfItsName) {
  EXPECT_EQ(send({"POST", url("/items/5"), R"({"id":3,"label":"x"})", {json}}).body,
            R"({"id":5,"label":"x"})");
  auto missing = send({"POST", url("/items/5"), R"({"label":"x"})", {json}});
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(Json::parse(missing.body)["message"][0]["loc"], Json::array({"body", "id"}));
  EXPECT_EQ(send({"POST", url("/items/5"), R"({"id":"three","label":"x"})", {json}}).status, 422);
}

// The whole body is read as one object whatever the content type; what is no object
// reaches the handler's own guard, after admission.
TEST_F(PipelineTest, WholeObjectBodyFailuresReachTheHandlersGuard) {
  EXPECT_EQ(send({"POST", url("/object/4"), R"({"a":[1]})", {"Content-Type: text/plain"}}).body,
            R"({"n":4,"body":{"a":[1]}})");
  struct Case {
    std::string body;
    std::string message;
  };
  const std::string deep = "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}";
  for (const auto& c : {
           Case{"[1]", "Error reading: the request body is not a JSON object"},
           Case{"7", "Error reading: the request body is not a JSON object"},
           Case{deep, "Error reading: the request body nests more than 200 levels at byte 204"},
       }) {
    SCOPED_TRACE(c.body.substr(0, 20));
    auto r = send({"POST", url("/object/4"), c.body, {json}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, dump_json(Json{{"message", c.message}}));
  }
  for (const char* bad : {"{oops", "", R"({"a": 1e999})"}) {
    auto r = send({"POST", url("/object/4"), bad, {json}});
    EXPECT_EQ(r.status, 500) << bad;
    EXPECT_TRUE(Json::parse(r.body)["message"].get<std::string>().starts_with("Error reading: "));
  }
  EXPECT_EQ(send({"POST", url("/object/x"), "[1]", {json}}).status, 422);
  EXPECT_EQ(send({"POST", url("/guarded-object"), "{oops", {json}}).status, 302);
}

TEST(RouteDeclaration, InputsThatCannotWorkTogetherAreRefusedAtStart) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "static");
  Pipeline pipeline(tmp.path() / "static");
  auto route = [](std::vector<InputSpec> inputs) {
    return Route{
        .method = "POST", .path = "/x/{id}", .inputs = std::move(inputs), .handler = [](Call&) {
          return text_reply("");
        }};
  };
  const std::vector<InputSpec> refused[] = {
      {path_param("id", InputType::integer), body_field("id", InputType::integer)},
      {json_object_body(), body_field("a", InputType::text)},
      {json_object_body(), json_object_body()},
  };
  for (const auto& inputs : refused)
    EXPECT_THROW(pipeline.add_routes({route(inputs)}), std::logic_error);
  EXPECT_THROW(query("n", InputType::integer).or_default("five"), std::logic_error);
  EXPECT_THROW(query("n", InputType::text).or_default(true), std::logic_error);
  EXPECT_NO_THROW(
      pipeline.add_routes({route({path_param("id", InputType::integer),
                                  body_field("id", InputType::integer).checked_only()})}));
}

// About 800 kB of "1," would take some 19 MB once parsed, more than a client's 16 MiB
// share: the body is not parsed but answered 503 at once, while a nesting fault still
// answers what it is.
TEST_F(PipelineTest, JsonThatWouldNotFitTheMemoryBudgetIsNotParsed) {
  std::string ones = "[";
  for (int i = 0; i < 400'000; ++i) ones += i ? ",1" : "1";
  ones += "]";
  for (const auto& [path, body] : {std::pair{"/model", "{\"name\":" + ones + "}"},
                                   std::pair{"/object/4", "{\"a\":" + ones + "}"}}) {
    auto r = send({"POST", url(path), body, {json}});
    SCOPED_TRACE(path);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, R"({"message":"The hub is busy. Please try again in a moment."})");
    EXPECT_EQ(r.header("retry-after"), "1");
  }
  // The body's own share comes back once its reply is written, just after the client has it.
  EXPECT_TRUE(testing::wait_until([&] { return pipeline_.memory().in_use() == 0; }))
      << pipeline_.memory().in_use();
  const std::string deep = "{\"name\":" + std::string(400'000, '[') + "}";
  EXPECT_EQ(send({"POST", url("/model"), deep, {json}}).status, 422);
  EXPECT_EQ(send({"POST", url("/model"), R"({"name":"n","count":1})", {json}}).status, 200);
}

TEST_F(PipelineTest, MalformedJsonIsRefusedBeforeAdmission) {
  auto r = send({"POST", url("/guarded-json"), "{oops", {"Content-Type: application/json"}});
  EXPECT_EQ(r.status, 422);
  auto ok_json = send({"POST", url("/guarded-json"), R"({"y":1})", {json}});
  EXPECT_EQ(ok_json.status, 302);  // admission before the missing member is noticed
}

TEST_F(PipelineTest, FormsUrlEncodedMultipartAndUnparsable) {
  auto url_form = send({"POST",
                        url("/form"),
                        std::string("a=x+y%2B%26&b=+42") + '\0',
                        {"Content-Type: application/x-www-form-urlencoded"}});
  EXPECT_EQ(url_form.body, R"({"a":"x y+&","b":42})");
  std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nline1\r\nline2\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n-3\r\n--XyZ--\r\n";
  auto mp =
      send({"POST", url("/form"), multipart, {"Content-Type: multipart/form-data; boundary=XyZ"}});
  EXPECT_EQ(mp.body, R"({"a":"line1\r\nline2","b":-3})");
  auto broken = send({"POST",
                      url("/form"),
                      "--XyZ\r\nnothing",
                      {"Content-Type: multipart/form-data; boundary=XyZ"}});
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(send({"POST", url("/form"), "a=1&b=2", {"Content-Type: text/plain"}}).status, 422);
}

TEST_F(PipelineTest, StaticFilesAreServedInsideTheirFolderOnly) {
  auto css = send({"GET", url("/static/css/site.css")});
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{color:red}");
  EXPECT_EQ(css.header("content-type"), "text/css; charset=utf-8");
  auto head = send({"HEAD", url("/static/css/site.css")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "15");
  for (const char* bad : {"/static/css", "/static/missing.css", "/static/..%2fsecret.txt",
                          "/static/%2e%2e/secret.txt", "/static/css/..%2F..%2Fsecret.txt"}) {
    auto r = send({"GET", url(bad)});
    SCOPED_TRACE(bad);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"message":"Not Found"})");
  }
  EXPECT_EQ(send({"POST", url("/static/css/site.css")}).status, 405);
  auto big = send({"GET", url("/static/big.js"), "", {"Accept-Encoding: gzip"}});
  EXPECT_EQ(big.header("content-encoding"), "gzip");  // large files count as streamed
}

TEST(PipelineStart, MissingStaticFolderIsNamed) {
  try {
    Pipeline p("/nonexistent/static");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/static"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillet
