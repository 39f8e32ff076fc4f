// The whole hub behind raw request bytes: Beast's parser (the server's limits) reads up
// to four pipelined HTTP/1.1 requests and each goes through the real pipeline and routes
// of a hub whose working folder holds a master, an active slave and open trades. Every
// reply has a valid status, every JSON reply is JSON, and nothing escapes the pipeline.
//
// Each input starts from the same stored state and a fresh Hub, so a saved crash input
// replays on its own.
#include <zlib.h>

#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>

#include "access/setup_login.h"
#include "core/log.h"
#include "fuzz/fuzz_check.h"
#include "http/beast_request.h"
#include "hub/hub.h"
#include "store/master_store.h"
#include "store/schema.h"
#include "store/slave_store.h"
#include "store/trade_store.h"

using namespace quillet;
using fuzz::require;
namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr const char* hub_address = "127.0.0.1";  // requests come from the hub's own machine

// The working folder: prepared once with a master, an active slave and open trades;
// every input starts from exactly those route/ files.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    dir_.root = pattern;
    ensure_schema(dir_);
    ensure_login_record(dir_.totp_table());
    require(add_master_account(dir_, "Fuzz Master", 5001, "pw123"), "master stored");
    require(add_slave_account(dir_, "Fuzz Slave", 7001, std::nullopt, std::nullopt), "slave");
    add_order_details(dir_, "501,EURUSD,0.01,buy|502,XAUUSD,1.0,sell");
    for (const auto& entry : fs::directory_iterator(fs::path(QUILLET_SOURCE_DIR) / "route"))
      if (entry.path().extension() == ".txt") fs::copy(entry.path(), dir_.route());
    state_ = read_all();
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(dir_.root, ec);
  }

  const fs::path& root() const { return dir_.root; }

  /// Puts the prepared files back unless the last input left them as they were.
  void reset() const {
    if (read_all() == state_) return;
    fs::remove_all(dir_.route());
    fs::create_directories(dir_.route());
    for (const auto& [name, bytes] : state_)
      std::ofstream(dir_.route() / name, std::ios::binary) << bytes;
  }

 private:
  using Files = std::map<std::string, std::string>;  // file name -> contents

  Files read_all() const {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir_.route())) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
  }

  DataDir dir_;
  Files state_;
};

AppConfig fuzz_config(const Workspace& ws) {
  AppConfig config;
  config.port = 0;
  config.work_dir = ws.root();
  config.program_dir = QUILLET_SOURCE_DIR;
  config.address = {hub_address, std::string("http://") + hub_address + ":80",
                    std::string("http://") + hub_address};
  config.secret_key = "fuzz-secret-key";
  config.clock = [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1714557600));
  };
  return config;
}

// Parses one request from the front of `bytes` with the server's limits; nullopt when the
// server would refuse it (bad request, too large, or cut short).
std::optional<Request> next_request(std::string_view& bytes) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(max_body_bytes);
  parser.header_limit(16 * 1024);
  parser.eager(true);
  beast::error_code ec;
  while (!parser.is_done()) {
    const size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (ec == http::error::need_more && used > 0) continue;  // the next piece follows
    if (ec == http::error::need_more || (!ec && used == 0)) parser.put_eof(ec);  // input ended
    if (ec || (used == 0 && !parser.is_done())) return std::nullopt;
  }
  auto msg = parser.release();
  return to_request(msg, hub_address);
}

std::string gunzip(const std::string& data) {
  z_stream zs{};
  require(inflateInit2(&zs, 16 + MAX_WBITS) == Z_OK, "inflateInit2");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int rc = Z_OK;
  char chunk[16384];
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  inflateEnd(&zs);
  require(rc == Z_STREAM_END, "a gzip reply inflates");
  return out;
}

std::optional<std::string_view> reply_header(const Reply& reply, std::string_view name) {
  for (const auto& [k, v] : reply.headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

void check_reply(const Reply& reply) {
  require(reply.status >= 100 && reply.status <= 599, "status in 100..599");
  const bool gzipped = reply_header(reply, "content-encoding") == "gzip";
  const std::string body = gzipped ? gunzip(reply.body) : reply.body;
  if (reply.content_type.starts_with("application/json"))
    require(Json::accept(body), "a JSON reply is JSON");
}

// What the server does with a request: a late reply is waited for and then finished.
Reply serve(const Pipeline& pipeline, Request& request) {
  Reply reply = pipeline.handle(request);
  while (reply.later) {
    std::promise<Reply> delivered;  // a second delivery throws, which the fuzzer reports
    const auto later = std::move(reply.later);
    later([&delivered](Reply late) { delivered.set_value(std::move(late)); });
    reply = pipeline.finish(request, delivered.get_future().get());
  }
  return reply;
}

void publish_refresh(Hub& hub, const AppConfig& config) {
  for (const auto& step : refresh_steps(hub.live(), DataDir{config.work_dir}, config.clock))
    step().publish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Workspace workspace;
  static const ContactRecords contacts = build_contact_records(std::nullopt);
  LogCapture quiet;  // refusals and store failures log lines; keep the run readable
  workspace.reset();
  const AppConfig config = fuzz_config(workspace);
  Hub hub(config, contacts);

  std::string_view bytes = fuzz::as_text(data, size);
  for (int i = 0; i < 4 && !bytes.empty(); ++i) {
    auto request = next_request(bytes);
    if (!request) break;
    publish_refresh(hub, config);  // the refresh loop runs between requests
    check_reply(serve(hub.pipeline(), *request));
  }
  return 0;
}
