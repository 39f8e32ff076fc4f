#include "console/contact_record.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "core/log.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace quillet {
namespace {

using namespace std::chrono_literals;

// A stand-in for the vendor's service: the first path segment picks the reply, the rest must
// be the record's path.
constexpr const char* service_script = R"PY(
import http.server, ssl, sys, time
REPLIES = {
    "partial": (200, b'{"Name":"Acme Ltd","company_add1":"1 Main St","company_email":"a@acme.test",'
                     b'"company_phone":"+1 555","unlisted":true}'),
    "nullname": (200, b'{"Name":null,"Website":"acme.test","company_add3":7}'),
    "array": (200, b'[1,2]'),
    "missing": (404, b'not here'),
    "notjson": (200, b'<html>hi</html>'),
    "accepted": (202, b'{"Name":"X"}'),
}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        mode, _, rest = self.path.lstrip("/").partition("/")
        if rest != "get_company_data/Basic_Information":
            status, body = 400, b"wrong path"
        elif mode == "hang":
            time.sleep(30)
            return
        elif mode == "redirect":
            self.send_response(302)
            self.send_header("Location", "/partial/get_company_data/Basic_Information")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        else:
            status, body = REPLIES[mode]
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class ContactService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testing::TempDir();
    cert = (dir->path() / "cert.pem").string();
    const std::string key = (dir->path() / "key.pem").string();
    auto made = platform::run_program(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1"},
        true);
    ASSERT_TRUE(made.found && made.exit_status == 0) << "openssl could not make a certificate";
    const std::string script = (dir->path() / "service.py").string();
    std::ofstream(script) << service_script;
    start_service({"/usr/bin/python3", script, cert, key});
  }

  static void TearDownTestSuite() {
    if (service_pid > 0) {
      ::kill(service_pid, SIGTERM);
      ::waitpid(service_pid, nullptr, 0);
    }
    delete dir;
  }

  // Starts the service and reads the port it prints once it listens.
  static void start_service(std::vector<std::string> argv) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    int rc = ::posix_spawn(&service_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(rc, 0) << "cannot start " << argv[0];
    std::string line;
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, 10'000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_FALSE(line.empty()) << "the contact service did not start";
    port = std::stoi(line);
  }

  static std::string base(const std::string& mode) {
    return "https://127.0.0.1:" + std::to_string(port) + "/" + mode + "/";
  }
  static platform::HttpsGetOptions trusted() { return platform::HttpsGetOptions{.ca_file = cert}; }

  static inline testing::TempDir* dir = nullptr;
  static inline std::string cert;
  static inline pid_t service_pid = -1;
  static inline int port = 0;
};

const std::string error_prefix = "ERROR:root:Error occurred while fetching company data: ";

TEST_F(ContactService, RepliesThatGiveARecord) {
  struct Case {
    const char* mode;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"partial", R"({"Name":"Acme Ltd","company_add1":"1 Main St","company_email":"a@acme.test",)"
                  R"("company_phone":"+1 555","unlisted":true})"},
      {"redirect", R"({"Name":"Acme Ltd","company_add1":"1 Main St","company_email":"a@acme.test",)"
                   R"("company_phone":"+1 555","unlisted":true})"},
      {"nullname", R"({"Name":null,"Website":"acme.test","company_add3":7})"},
      {"array", "[1,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    LogCapture log;
    auto reply = fetch_company_data(base(c.mode), trusted());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(dump_json(*reply), c.reply);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(ContactService, FailuresGiveNothingWithOneErrorLine) {
  // A port nobody listens on: bound, then let go.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const std::string closed = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  const std::string plain_http = "http://127.0.0.1:" + std::to_string(port) + "/partial/";

  struct Case {
    const char* name;
    std::string base_url;
    platform::HttpsGetOptions options;
    const char* reason_part;  // a piece of the client's reason
  };
  const std::vector<Case> cases = {
      {"error status", base("missing"), trusted(), "404"},
      {"not JSON", base("notjson"), trusted(), "parse error"},
      {"unreachable", closed, trusted(), "onnect"},
      {"untrusted certificate", base("partial"), {}, "certificate"},
      {"plain HTTP refused", plain_http, trusted(), "http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_FALSE(fetch_company_data(c.base_url, c.options).has_value());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(error_prefix)) << lines[0];
    EXPECT_NE(lines[0].find(c.reason_part), std::string::npos) << lines[0];
  }
}

TEST_F(ContactService, OtherStatusGivesNothingWithoutALine) {
  LogCapture log;
  EXPECT_FALSE(fetch_company_data(base("accepted"), trusted()).has_value());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ContactService, AHangingServiceIsGivenUpAfterTheTimeLimit) {
  LogCapture log;
  auto options = trusted();
  options.time_limit = 1s;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_company_data(base("hang"), options).has_value());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(log.count_prefix(error_prefix), 1u);
}

TEST(BuildContactRecords, DefaultsOnlyForAbsentKeys) {
  const std::string logo = R"("/static/images/bg-hover-3.png")";
  struct Case {
    const char* name;
    std::optional<Json> reply;
    std::string company_name, contact_data;
  };
  const std::string defaults =
      R"({"logo_url":)" + logo +
      R"(,"company_name":"Tarnwick","address_line1":"","address_line2":"","address_line3":"",)"
      R"("address_line4":"","extra_line":"","website_url":"www.tarnwick.example",)"
      R"("email":"info@tarnwick.example","phone_number":"","extra_line2":""})";
  const std::vector<Case> cases = {
      {"no reply", std::nullopt, R"("Tarnwick")", defaults},
      {"a reply that is not an object", Json::parse("[1,2]"), R"("Tarnwick")", defaults},
      {"partial reply, unlisted keys ignored",
       Json::parse(
           R"({"unlisted":1,"company_add6":"six","company_email":"a@acme.test",)"
           R"("company_add1":"one","Name":"Acme","company_phone":"+1 555","company_add5":"five"})"),
       R"("Acme")",
       R"({"logo_url":)" + logo +
           R"(,"company_name":"Acme","address_line1":"one","address_line2":"","address_line3":"",)"
           R"("address_line4":"","extra_line":"five","website_url":"www.tarnwick.example",)"
           R"("email":"a@acme.test","phone_number":"+1 555","extra_line2":"six"})"},
      {"null and non-text values kept",
       Json::parse(R"({"Name":null,"Website":"acme.test","company_add3":7,"company_add4":null,)"
                   R"("company_add2":"two","company_phone":null})"),
       "null",
       R"({"logo_url":)" + logo +
           R"(,"company_name":null,"address_line1":"","address_line2":"two","address_line3":7,)"
           R"("address_line4":null,"extra_line":"","website_url":"acme.test",)"
           R"("email":"info@tarnwick.example","phone_number":null,"extra_line2":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = build_contact_records(c.reply);
    EXPECT_EQ(dump_json(records.company_data),
              R"({"company_logo_url":)" + logo + R"(,"company_name":)" + c.company_name + "}");
    EXPECT_EQ(dump_json(records.contact_data), c.contact_data);
  }
}

}  // namespace
}  // namespace quillet
