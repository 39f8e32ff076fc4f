#include "console/ea_package_routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/log.h"
#include "eapackage/eapackage_test_support.h"
#include "http/pipeline.h"
#include "tests/support/source_tree.h"

namespace quillet {
namespace {

using testing::read_zip;
using testing::TempDir;
using testing::TemplateDir;

// Admits the server machine only, refusing as the console's admission check does.
void local_only(const Request& request) {
  if (request.peer_address != "127.0.0.1") throw HttpError(302, "Not allowed", {{"location", "/"}});
}

const char* sender =
    "// Develop by Tarnwick https://www.tarnwick.example/\n"
    "url = \"here_is_your_remote_dll_1/api-add-orders\";\n"
    "Alert(\"This account isn't allowed for copy our trade.\");\n";
const char* receiver =
    "// Develop by Tarnwick\r\n"
    "a = \"here_is_your_remote_dll_2/api-slave-account\";\r\n"
    "b = \"here_is_your_remote_dll_1/api-master-orders\";\r\n";

class EaPackageRoutes : public ::testing::Test {
 protected:
  EaPackageRoutes() : pipeline_(make_program_dir()) {
    for (auto name : {"mt4_sender", "mt5_sender"}) templates_.write(name, sender);
    for (auto name : {"mt4_receiver", "mt5_receiver"}) templates_.write(name, receiver);
    AppConfig config;
    config.work_dir = templates_.work_dir();
    config.address = {"10.20.30.40", "http://10.20.30.40:80", "http://10.20.30.40"};
    pipeline_.add_routes(
        ea_package_routes(config, PageRenderer(program_.path() / "templates"), local_only, {}));
  }

  std::filesystem::path make_program_dir() {
    std::filesystem::create_directories(program_.path() / "static");
    std::filesystem::create_directories(program_.path() / "templates");
    return program_.path() / "static";
  }

  void write_page(const std::string& text) {
    std::ofstream(program_.path() / "templates" / "mql_files.html") << text;
  }

  Reply send(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& content_type = "application/x-www-form-urlencoded",
             const std::string& peer = "127.0.0.1") {
    Request request;
    request.method = method;
    request.target = target;
    request.path = target.substr(0, target.find('?'));
    request.query =
        target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    request.peer_address = peer;
    request.body = body;
    if (!body.empty()) request.headers = {{"content-type", content_type}};
    return pipeline_.handle(request);
  }

  static std::string header(const Reply& reply, const std::string& name) {
    for (const auto& [k, v] : reply.headers)
      if (iequals(k, name)) return v;
    return "";
  }

  TemplateDir templates_;
  TempDir program_;
  Pipeline pipeline_;
};

TEST_F(EaPackageRoutes, DownloadHoldsTheFourSourcesWithAddressesAndTexts) {
  struct Case {
    const char* what;
    std::string body, content_type;
    std::string copyright, link, message;  // as they must appear in the sources
  };
  const std::string multipart =
      "--b0\r\nContent-Disposition: form-data; name=\"copyright\"\r\n\r\n(c) Ann\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"link\"\r\n\r\nhttps://ann.example/\r\n"
      "--b0\r\nContent-Disposition: form-data; name=\"not_allowed_message\"\r\n\r\nNo.\r\n"
      "--b0--\r\n";
  const Case cases[] = {
      {"URL-encoded texts",
       "copyright=%C2%A9+Ann+%26+Co&link=https%3A%2F%2Fann.example%2F&not_allowed_message=Not+you.",
       "application/x-www-form-urlencoded", "\xC2\xA9 Ann & Co", "https://ann.example/",
       "Not you."},
      {"multipart texts", multipart, "multipart/form-data; boundary=b0", "(c) Ann",
       "https://ann.example/", "No."},
      {"a missing field is written as the empty text", "copyright=C&not_allowed_message=M",
       "application/x-www-form-urlencoded", "C", "", "M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sender_text = "// " + c.copyright + " " + c.link + "\n" +
                                    "url = \"http://10.20.30.40:80/api-add-orders\";\n" +
                                    "Alert(\"" + c.message + "\");\n";
    const std::string receiver_text = "// " + c.copyright + "\n" +
                                      "a = \"http://10.20.30.40/api-slave-account\";\n" +
                                      "b = \"http://10.20.30.40:80/api-master-orders\";\n";
    LogCapture log;
    Reply reply = send("POST", "/set_input_fields", c.body, c.content_type);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/zip");
    EXPECT_EQ(header(reply, "content-disposition"), "attachment; filename=\"mql_files.zip\"");
    auto entries = read_zip(reply.body);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "MT4_Master_Sender_EA.mq4");
    EXPECT_EQ(entries[1].name, "MT4_Slave_Receiver_EA.mq4");
    EXPECT_EQ(entries[2].name, "MT5_Master_Sender_EA.mq5");
    EXPECT_EQ(entries[3].name, "MT5_Slave_Receiver_EA.mq5");
    EXPECT_EQ(entries[0].content, sender_text);
    EXPECT_EQ(entries[1].content, receiver_text);
    EXPECT_EQ(entries[2].content, sender_text);
    EXPECT_EQ(entries[3].content, receiver_text);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(EaPackageRoutes, MissingTemplateSendsTheBrowserBackWithOnlyTheGeneratorsLines) {
  std::filesystem::remove(templates_.route() / "mt5_sender.txt");
  std::filesystem::remove(templates_.route() / "mt5_receiver.txt");
  templates_.make_unreadable("mt5_receiver");  // reading it would add a line of its own
  LogCapture log;
  Reply reply = send("POST", "/set_input_fields", "copyright=a&link=b&not_allowed_message=c");
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(header(reply, "location"), "/mql_files?error=true");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "ERROR:root:read_text_file: File not found.",
                "ERROR:root:mql_replace_strings: no text to search: the template could not be read",
                "ERROR:root:create_mql_file: no text to encode: the template could not be read."}));
}

TEST_F(EaPackageRoutes, UnreadableFormIsLoggedAndSendsTheBrowserBack) {
  LogCapture log;
  Reply reply = send("POST", "/set_input_fields", "copyright=a", "multipart/form-data");
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(header(reply, "location"), "/mql_files?error=true");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("ERROR:root:Error in set_input_fields: multipart"))
      << log.lines()[0];
}

TEST_F(EaPackageRoutes, TextWithALineBreakSendsTheBrowserToTheNoticeNamingIt) {
  struct Case {
    const char* body;
    const char* location;
  };
  const Case cases[] = {
      {"copyright=a%0Ab&link=L&not_allowed_message=M",
       "/mql_files?error=true&line_break=true&in_copyright=true"},
      {"copyright=C&link=https%3A%2F%2Fa.example%2F%0D&not_allowed_message=M",
       "/mql_files?error=true&line_break=true&in_link=true"},
      {"copyright=C&link=L&not_allowed_message=No%0D%0Aaccess",
       "/mql_files?error=true&line_break=true&in_message=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    LogCapture log;
    Reply reply = send("POST", "/set_input_fields", c.body);
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(header(reply, "location"), c.location);
    EXPECT_TRUE(log.lines().empty());
  }
}

std::set<std::filesystem::path> listing(const std::filesystem::path& dir) {
  std::set<std::filesystem::path> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    all.insert(entry.path());
  return all;
}

TEST_F(EaPackageRoutes, CreateMqlFileReportsSuccessOrFailureAndWritesNothing) {
  const auto before = listing(templates_.work_dir());
  Reply ok = send("GET", "/create_mql_file");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, R"({"success":true,"message":"File created successfully"})");
  EXPECT_EQ(listing(templates_.work_dir()), before);

  std::filesystem::remove(templates_.route() / "mt4_receiver.txt");
  LogCapture log;
  Reply failed = send("GET", "/create_mql_file");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.content_type, "application/json");
  EXPECT_EQ(failed.body, R"({"success":false,"message":"File creation failed"})");
  EXPECT_EQ(log.count_prefix("ERROR:root:"), 3u);
}

TEST_F(EaPackageRoutes, FormPageShowsThePlaceholdersAsDefaults) {
  write_page("{{copyright}}|{{link}}|{{not_allowed_message}}|{{request.path}}");
  Reply reply = send("GET", "/mql_files?error=true");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(reply.body,
            "Develop by Tarnwick|https://www.tarnwick.example/|"
            "This account isn&apos;t allowed for copy our trade.|/mql_files");
}

TEST_F(EaPackageRoutes, FormPageThatCannotRenderAnswers500WithTheErrorAlone) {
  Reply reply = send("GET", "/mql_files");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"message":"template not found: mql_files.html"})");
}

TEST_F(EaPackageRoutes, AdmissionRefusalStopsAllThreeRoutes) {
  write_page("page");
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/mql_files"}, {"POST", "/set_input_fields"}, {"GET", "/create_mql_file"}};
  for (const auto& [method, path] : routes) {
    SCOPED_TRACE(path);
    LogCapture log;
    Reply reply =
        send(method, path, "copyright=a", "application/x-www-form-urlencoded", "192.168.1.50");
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(header(reply, "location"), "/");
    EXPECT_EQ(reply.body, R"({"message":"Not allowed"})");
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(EaPackageFormPage, ShippedPageOffersTheDefaultsAndTheFailureNotice) {
  const auto source = testing::source_tree();
  TempDir static_dir;
  Pipeline pipeline(static_dir.path());
  pipeline.add_routes(
      ea_package_routes(AppConfig{}, PageRenderer(source / "templates"), nullptr, {}));
  auto get = [&](const std::string& query) {
    Request request{"GET", "/mql_files" + query, "/mql_files",
                    query.empty() ? "" : query.substr(1)};
    request.peer_address = "127.0.0.1";
    return pipeline.handle(request);
  };
  Reply plain = get("");
  ASSERT_EQ(plain.status, 200) << plain.body;
  for (const char* part :
       {"action=\"/set_input_fields\"", "name=\"copyright\" value=\"Develop by Tarnwick\"",
        "name=\"link\" value=\"https://www.tarnwick.example/\"",
        "name=\"not_allowed_message\" value=\"This account isn&apos;t allowed for copy our "
        "trade.\""})
    EXPECT_NE(plain.body.find(part), std::string::npos) << part;
  EXPECT_EQ(plain.body.find("role=\"alert\""), std::string::npos);
  const char* generic = "The EA files could not be generated";
  Reply failed = get("?error=true");
  EXPECT_NE(failed.body.find("role=\"alert\""), std::string::npos);
  EXPECT_NE(failed.body.find(generic), std::string::npos);
  EXPECT_EQ(failed.body.find("line break"), std::string::npos);
  const std::pair<const char*, const char*> line_breaks[] = {
      {"in_copyright", "the copyright line holds a line break"},
      {"in_link", "the link holds a line break"},
      {"in_message", "the message for accounts that may not copy holds a line break"}};
  for (const auto& [mark, notice] : line_breaks) {
    SCOPED_TRACE(mark);
    Reply line_break = get(std::string("?error=true&line_break=true&") + mark + "=true");
    EXPECT_NE(line_break.body.find(std::string("Nothing was downloaded: ") + notice),
              std::string::npos);
    EXPECT_EQ(line_break.body.find(generic), std::string::npos);
  }
}

}  // namespace
}  // namespace quillet
