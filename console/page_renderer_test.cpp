#include "console/page_renderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include "console/qr_svg.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class PageRendererTest : public ::testing::Test {
 protected:
  void page(const std::string& name, const std::string& text) { write_file(root() / name, text); }
  void partial(const std::string& name, const std::string& text) {
    write_file(root() / "partials" / (name + ".html"), text);
  }
  std::string render(const std::string& name, const Json& context) {
    return PageRenderer(root()).render(name, context);
  }
  fs::path root() const { return dir_.path() / "templates"; }
  std::string render_text(const std::string& text, const Json& context) {
    page("t.html", text);
    return render("t.html", context);
  }
  testing::TempDir dir_;
};

TEST_F(PageRendererTest, ValuesAreEscapedAndTypedForMustache) {
  const Json context = {{"name", "<b>\"Tom\" & 'Jerry'</b>"},
                        {"count", 3},
                        {"lot", 0.25},
                        {"on", true},
                        {"off", false},
                        {"none", nullptr},
                        {"blank", ""},
                        {"rows", Json::array({{{"n", "a"}}, {{"n", "b"}}})},
                        {"empty_rows", Json::array()},
                        {"nested", {{"inner", "x<y"}}}};
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"{{name}}", "&lt;b&gt;&quot;Tom&quot; &amp; &apos;Jerry&apos;&lt;/b&gt;"},
      {"{{count}}|{{lot}}", "3|0.25"},
      {"{{#on}}yes{{/on}}{{^off}}no{{/off}}", "yesno"},
      {"[{{none}}][{{blank}}][{{off}}]", "[][][]"},
      {"{{#none}}x{{/none}}{{#blank}}x{{/blank}}{{^blank}}empty{{/blank}}", "empty"},
      {"{{#rows}}{{n}},{{/rows}}{{^empty_rows}}none{{/empty_rows}}", "a,b,none"},
      {"{{nested.inner}}", "x&lt;y"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_text(c.text, context), c.expected) << c.text;
}

TEST_F(PageRendererTest, PartialsComeFromFilesAndNeverFromContextValues) {
  partial("top", "<h1>{{title}}</h1>");
  const Json context = {{"title", "A&B"}, {"evil", "{{> top}}{{title}}"}, {"top", "<script>"}};
  EXPECT_EQ(render_text("{{> top}}|{{evil}}|{{{top}}}", context),
            "<h1>A&amp;B</h1>|{{&gt; top}}{{title}}|<script>");
}

TEST_F(PageRendererTest, MissingTemplateOrPartialThrowsNamingIt) {
  page("uses.html", "a{{> layout_top}}b");
  try {
    render("absent.html", Json::object());
    FAIL() << "no error for a missing template";
  } catch (const TemplateError& e) {
    EXPECT_THAT(e.what(), HasSubstr("absent.html"));
  }
  try {
    render("uses.html", Json::object());
    FAIL() << "no error for a missing partial";
  } catch (const TemplateError& e) {
    EXPECT_THAT(e.what(), HasSubstr("layout_top"));
    EXPECT_THAT(e.what(), HasSubstr("uses.html"));
  }
}

TEST_F(PageRendererTest, NamesThatLeaveTheFolderOrBadSyntaxAreRefused) {
  write_file(dir_.path() / "outside.html", "secret");
  page("climb.html", "{{> ../outside}}");
  page("broken.html", "{{#open}}never closed");
  for (const std::string name : {"../outside.html", "/etc/hostname", "climb.html", "broken.html"})
    EXPECT_THROW(render(name, Json::object()), TemplateError) << name;
}

TEST_F(PageRendererTest, EditedTemplateAndPartialTakeEffectAtTheNextRender) {
  const PageRenderer renderer(root());
  page("p.html", "one {{> part}}");
  partial("part", "first");
  EXPECT_EQ(renderer.render("p.html", Json::object()), "one first");
  page("p.html", "two {{> part}}");
  partial("part", "second");
  EXPECT_EQ(renderer.render("p.html", Json::object()), "two second");
}

TEST_F(PageRendererTest, EngineHelpersAnswerFromTheContext) {
  const Json context = {{"request",
                         {{"path", "/master-account"},
                          {"query_params", {{"error", "true"}, {"other", "yes"}}},
                          {"cookies", Json::array({"access_token"})}}},
                        {"logged_admin", nullptr},
                        {"flag", false},
                        {"master_account", {{"name", nullptr}}},
                        {"rows", Json::array({1})},
                        {"no_rows", Json::array()}};
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"{{#is_null.logged_admin}}null{{/is_null.logged_admin}}{{#is_null.flag}}!{{/is_null.flag}}",
       "null"},
      // regression: an object holding a null once counted as null itself
      {"{{#is_null.master_account}}!{{/is_null.master_account}}{{^is_null.master_account}}set{{/"
       "is_null.master_account}}",
       "set"},
      {"{{#has_items.rows}}r{{/has_items.rows}}{{#has_items.no_rows}}!{{/has_items.no_rows}}", "r"},
      {"{{#has_cookie.access_token}}in{{/has_cookie.access_token}}{{^has_cookie.refresh_token}}-{{/"
       "has_cookie.refresh_token}}",
       "in-"},
      {"{{#query_true.error}}e{{/query_true.error}}{{#query_true.other}}!{{/query_true.other}}",
       "e"},
      {"{{#on_page.master-account}}m{{/on_page.master-account}}{{#on_page.home}}!{{/on_page.home}}",
       "m"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_text(c.text, context), c.expected) << c.text;
}

// Runs a shell command and gives its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(PageRendererTest, QrHelperDrawsTheRenderedTextAsAScannableCode) {
  if (!have("rsvg-convert") || !have("zbarimg"))
    GTEST_SKIP() << "rsvg-convert or zbarimg not installed";
  const std::string uri =
      "otpauth://totp/MetaTrader%20Quillet:admin?secret=JBSWY3DPEHPK3PXP&issuer=Q<\"'>";
  const std::string svg = render_text("{{#qr_svg}} {{uri}} {{/qr_svg}}", {{"uri", uri}});
  EXPECT_THAT(svg, HasSubstr("<svg"));
  EXPECT_THAT(svg, Not(HasSubstr("JBSWY3DPEHPK3PXP")));
  EXPECT_THAT(svg, Not(HasSubstr("{{")));
  write_file(dir_.path() / "qr.svg", svg);
  const std::string png = (dir_.path() / "qr.png").string();
  ASSERT_EQ(
      std::system(("rsvg-convert -z 8 -b white -o " + png + " " + (dir_.path() / "qr.svg").string())
                      .c_str()),
      0);
  EXPECT_EQ(run("zbarimg --nodbus -q --raw " + png), uri + "\n");
}

TEST_F(PageRendererTest, QrHelperIsEmptyForEmptyTextAndQrSvgRefusesWhatItCannotEncode) {
  EXPECT_EQ(render_text("[{{#qr_svg}}{{none}}{{/qr_svg}}]", {{"none", nullptr}}), "[]");
  EXPECT_THROW(qr_svg(""), std::invalid_argument);
  EXPECT_THROW(qr_svg(std::string(8000, 'x')), std::invalid_argument);
  EXPECT_THROW(render_text("{{#qr_svg}}{{big}}{{/qr_svg}}", {{"big", std::string(8000, 'x')}}),
               TemplateError);
}

Request sample_request() {
  Request request;
  request.method = "GET";
  request.path = "/mql_files";
  request.query = "error=true&name=a+b%21&name=second";
  request.peer_address = "127.0.0.2";
  request.headers = {{"cookie", "access_token=TOKEN-VALUE-1; theme=dark"},
                     {"Cookie", "refresh_token=TOKEN-VALUE-2; access_token=TOKEN-VALUE-3"}};
  return request;
}

TEST(RequestContextTest, CarriesPathQueryClientAndCookieNamesButNoCookieValue) {
  const Json context = request_context(sample_request());
  const Json expected = {{"path", "/mql_files"},
                         {"query", "error=true&name=a+b%21&name=second"},
                         {"query_params", {{"error", "true"}, {"name", "a b!"}}},
                         {"client", "127.0.0.2"},
                         {"cookies", Json::array({"access_token", "theme", "refresh_token"})}};
  EXPECT_EQ(context, expected);
  EXPECT_THAT(dump_json(context), Not(HasSubstr("TOKEN-VALUE")));
}

struct ShippedPage {
  std::string name;
  Json context;  // without `request`, which every page gets
  std::vector<std::string> shows;
};

std::vector<ShippedPage> shipped_pages() {
  const Json company = {{"company_logo_url", "/static/images/bg-hover-3.png"},
                        {"company_name", "Tarnwick"}};
  const Json contact = {{"logo_url", "/static/images/bg-hover-3.png"},
                        {"company_name", "Tarnwick"},
                        {"address_line1", "1 Quay St"},
                        {"address_line2", ""},
                        {"address_line3", ""},
                        {"address_line4", ""},
                        {"extra_line", ""},
                        {"website_url", "tarnwick.example"},
                        {"email", "help@tarnwick.example"},
                        {"phone_number", nullptr},
                        {"extra_line2", ""}};
  const Json accounts = Json::array({{{"id", 7},
                                      {"name", "Ann <A>"},
                                      {"account_number", 5001},
                                      {"enabled", true},
                                      {"start_date", "2024-01-01"},
                                      {"end_date", nullptr}}});
  const Json uri = "otpauth://totp/Q:admin?secret=ABCDEFGHIJKLMNOP&issuer=Q";
  return {
      {"index.html",
       {{"company_data", company}, {"contact_data", contact}, {"rule_name", "MetaTrader Quillet"}},
       {"help@tarnwick.example", "login.js"}},
      {"home.html",
       {{"slave_account_db", accounts},
        {"company_data", company},
        {"active_accounts", 1},
        {"inactive_accounts", 0},
        {"rule_name", "MetaTrader Quillet"},
        {"contact_data", contact}},
       {"Ann &lt;A&gt;", "MetaTrader Quillet", "1 Quay St"}},
      {"accounts.html",
       {{"slave_account_db", accounts}},
       {"data-id=\"7\"", "data-account=\"5001\"", "checked"}},
      {"add_account.html", Json::object(), {"type=\"date\""}},
      {"master_account.html",
       {{"master_account", {{"name", "M"}, {"account_number", 42}, {"password", "pw&"}}}},
       {"value=\"42\"", "value=\"pw&amp;\""}},
      {"master_account_order.html",
       {{"orders",
         Json::array(
             {{{"ticket", 9}, {"symbol", "EURUSD"}, {"lot_size", 0.1}, {"order_type", "buy"}}})}},
       {"EURUSD", "0.1"}},
      {"create_totp.html",
       {{"authenticator_key", "ABCDEFGHIJKLMNOP"}, {"qr_code_data", uri}},
       {"<svg", "ABCDEFGHIJKLMNOP", "/change_totp"}},
      {"change_totp.html",
       {{"error", "An error occurred while changing the TOTP secret."}},
       {"An error occurred while changing the TOTP secret."}},
      {"confirm_action.html",
       {{"title", "Sign out?"},
        {"text", "It <forgets>."},
        {"button", "Sign out"},
        {"action", "/logout"}},
       {"<h1>Sign out?</h1>", "It &lt;forgets&gt;.", R"(method="post" action="/logout")",
        ">Sign out</button>"}},
      {"apikey.html", Json::object(), {"apikey.js"}},
      {"contact_us.html",
       {{"contact_data", contact}, {"rule_name", "MetaTrader Quillet"}, {"logged_admin", nullptr}},
       {"Not signed in", "tarnwick.example", "1 Quay St", "Web site"}},
      {"app_log.html",
       {{"logs", Json::array({{{"level", "ERROR"}, {"message", "boom <x>"}}})}},
       {"boom &lt;x&gt;"}},
      {"error.html", Json::object(), {"Something went wrong"}},
      {"mql_files.html",
       {{"copyright", "Develop by Tarnwick"},
        {"link", "https://tarnwick.example/"},
        {"not_allowed_message", "This account isn't allowed for copy our trade."}},
       {"action=\"/set_input_fields\"", "value=\"Develop by Tarnwick\"", "could not be generated"}},
  };
}

TEST(ShippedTemplatesTest, EveryPageRendersItsDocumentedContextWithoutLeakingCookies) {
  const fs::path root = testing::source_tree();
  const PageRenderer renderer(root / "templates");
  const Json request = request_context(sample_request());  // query error=true, two cookies
  // As a signed-in administrator sees them: all but two pages need admission.
  const Json signed_in = {{"admitted", true},
                          {"signed_in", true},
                          {"own_computer", false},
                          {"ended", false},
                          {"can_sign_out", true}};
  std::set<std::string> covered;
  for (const auto& shipped : shipped_pages()) {
    covered.insert(shipped.name);
    Json context = {{"request", request}};
    for (const auto& [key, value] : shipped.context.items()) context[key] = value;
    std::string html;
    ASSERT_NO_THROW(html = renderer.render(shipped.name, context, signed_in)) << shipped.name;
    EXPECT_THAT(html, HasSubstr("</html>")) << shipped.name;
    EXPECT_THAT(html, Not(HasSubstr("TOKEN-VALUE"))) << shipped.name;
    for (const auto& text : shipped.shows) EXPECT_THAT(html, HasSubstr(text)) << shipped.name;
  }
  for (const auto& entry : fs::directory_iterator(root / "templates")) {
    if (entry.path().extension() != ".html") continue;
    EXPECT_TRUE(covered.count(entry.path().filename().string()))
        << entry.path().filename() << " has no documented context here";
  }
}

TEST(ShippedTemplatesTest, PagesTellNullFromFalseAndShowTheSignedInState) {
  const fs::path root = testing::source_tree();
  const PageRenderer renderer(root / "templates");
  Request plain = sample_request();
  plain.headers.clear();
  plain.query.clear();
  const Json contact = {{"company_name", "Tarnwick"}};
  auto contact_page = [&](const Request& request, const Json& logged,
                          const Json& session = Json::object()) {
    return renderer.render("contact_us.html",
                           {{"request", request_context(request)},
                            {"contact_data", contact},
                            {"rule_name", "MetaTrader Quillet"},
                            {"logged_admin", logged}},
                           session);
  };
  EXPECT_THAT(contact_page(sample_request(), true), HasSubstr("Signed in as administrator"));
  EXPECT_THAT(contact_page(sample_request(), false), HasSubstr("Sign-in no longer valid"));
  EXPECT_THAT(contact_page(plain, nullptr), HasSubstr("Not signed in"));

  // The top bar and the navigation follow the session: a visitor who is not admitted sees
  // only what he may open, and a cookie alone does not make a browser signed in.
  auto session = [](bool admitted, bool signed_in, bool own, bool ended) {
    return Json{{"admitted", admitted},
                {"signed_in", signed_in},
                {"own_computer", own},
                {"ended", ended},
                {"can_sign_out", admitted && (signed_in || ended)}};
  };
  struct Case {
    Json session;
    const char* top_bar;
    bool full_navigation;
  };
  for (const auto& c : {Case{session(true, true, false, false), ">Signed in<", true},
                        Case{session(true, false, true, false), ">This computer<", true},
                        Case{session(true, false, true, true), ">This computer<", true},
                        Case{session(false, false, false, true), ">Sign-in ended<", false},
                        Case{session(false, false, false, false), ">Not signed in<", false}}) {
    SCOPED_TRACE(c.top_bar);
    const std::string html = contact_page(sample_request(), nullptr, c.session);
    EXPECT_THAT(html, HasSubstr(c.top_bar));
    for (const char* link : {"href=\"/accounts\"", "href=\"/apikey\"", "href=\"/home\""})
      EXPECT_EQ(html.find(link) != std::string::npos, c.full_navigation) << link;
    EXPECT_EQ(html.find("href=\"/logout\"") != std::string::npos,
              c.session["can_sign_out"].get<bool>());
    EXPECT_THAT(html, HasSubstr("href=\"/contact\""));
  }

  const std::string totp_none =
      renderer.render("create_totp.html", {{"request", request_context(plain)},
                                           {"authenticator_key", nullptr},
                                           {"qr_code_data", nullptr}});
  EXPECT_THAT(totp_none, HasSubstr("No login record exists"));
  EXPECT_THAT(totp_none, Not(HasSubstr("<svg")));

  const Json defaults = {{"request", request_context(plain)},
                         {"copyright", "c"},
                         {"link", "l"},
                         {"not_allowed_message", "m"}};
  EXPECT_THAT(renderer.render("mql_files.html", defaults),
              Not(HasSubstr("could not be generated")));
  const std::string master_none = renderer.render(
      "master_account.html", {{"request", request_context(plain)}, {"master_account", nullptr}});
  EXPECT_THAT(master_none, HasSubstr("No master account is saved yet"));
  EXPECT_THAT(master_none, HasSubstr("name=\"password\" value=\"\""));
  const Json stored = {{"name", "M"}, {"account_number", 42}, {"password", ""}};
  EXPECT_THAT(renderer.render("master_account.html",
                              {{"request", request_context(plain)}, {"master_account", stored}}),
              Not(HasSubstr("No master account is saved yet")));
}

}  // namespace
}  // namespace quillet
