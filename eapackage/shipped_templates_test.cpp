// The EA templates shipped in the repository's route/ folder must work with the generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "eapackage/eapackage_test_support.h"
#include "eapackage/mql_generator.h"
#include "eapackage/template_table.h"
#include "eapackage/template_text.h"
#include "tests/support/source_tree.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// What each character of an MQL source belongs to.
enum class Lexeme : char { code, comment, literal };

// Classifies every character: // and /* */ comments, "..." and '...' literals with
// backslash escapes, the rest code. An unterminated comment or literal runs to the end.
std::vector<Lexeme> classify(std::string_view text) {
  std::vector<Lexeme> kinds(text.size(), Lexeme::code);
  for (size_t i = 0; i < text.size();) {
    size_t end = i + 1;
    Lexeme kind = Lexeme::code;
    if (text.substr(i, 2) == "//") {
      kind = Lexeme::comment;
      end = std::min(text.find('\n', i), text.size());
    } else if (text.substr(i, 2) == "/*") {
      kind = Lexeme::comment;
      size_t close = text.find("*/", i + 2);
      end = close == std::string_view::npos ? text.size() : close + 2;
    } else if (text[i] == '"' || text[i] == '\'') {
      kind = Lexeme::literal;
      while (end < text.size() && text[end] != text[i]) end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
    }
    for (size_t k = i; k < end; ++k) kinds[k] = kind;
    i = end;
  }
  return kinds;
}

// `text` with the characters of the given kinds blanked out (line ends kept).
std::string blank(std::string_view text, const std::vector<Lexeme>& kinds,
                  std::initializer_list<Lexeme> blanked) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] != '\n' && std::find(blanked.begin(), blanked.end(), kinds[i]) != blanked.end())
      out[i] = ' ';
  return out;
}

// The source seen as the compiler sees it: code alone, and code with its literals.
struct MqlSource {
  explicit MqlSource(std::string_view text)
      : kinds(classify(text)),
        code(blank(text, kinds, {Lexeme::comment, Lexeme::literal})),
        code_and_literals(blank(text, kinds, {Lexeme::comment})) {}
  std::vector<Lexeme> kinds;
  std::string code;
  std::string code_and_literals;
};

bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `token` occurs in `text` not as the tail of a longer name.
bool mentions(const std::string& text, std::string_view token) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1))
    if (at == 0 || !is_identifier_char(text[at - 1])) return true;
  return false;
}

// The first line where an opening and closing character fail to pair up, or 0.
int unbalanced_line(const std::string& code, char open, char close) {
  int depth = 0, line = 1, last_open_line = 0;
  for (char c : code) {
    if (c == '\n') ++line;
    if (c == open && depth++ == 0) last_open_line = line;
    if (c == close && --depth < 0) return line;
  }
  return depth == 0 ? 0 : last_open_line;
}

// The top-level arguments of the call whose "(" is at `open`, and where its ")" is.
std::vector<std::string> call_arguments(const std::string& code, size_t open, size_t& close) {
  std::vector<std::string> args(1);
  int depth = 0;
  for (close = open; close < code.size(); ++close) {
    char c = code[close];
    if (c == '(' && depth++ == 0) continue;
    if (c == ')' && --depth == 0) break;
    if (c == ',' && depth == 1)
      args.emplace_back();
    else
      args.back().push_back(c);
  }
  for (auto& arg : args) arg = std::regex_replace(arg, std::regex("^\\s+|\\s+$"), "");
  return args;
}

// StringToCharArray copies the terminating zero unless given a count: each call must pass
// one, or store its result in a variable that is decreased (or the array cut to it - 1)
// right after, so no zero byte ends up in a request body.
std::vector<std::string> char_array_calls_keeping_the_zero(const std::string& code) {
  std::vector<std::string> faults;
  const std::string call = "StringToCharArray(";
  for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
    size_t close = 0;
    auto args = call_arguments(code, at + call.size() - 1, close);
    if (args.size() >= 4 && args[3] != "WHOLE_ARRAY") continue;
    const int line = 1 + std::count(code.begin(), code.begin() + at, '\n');
    std::smatch assigned;
    const std::string before = code.substr(at >= 80 ? at - 80 : 0, at >= 80 ? 80 : at);
    if (!std::regex_search(before, assigned, std::regex("(\\w+)\\s*=\\s*$"))) {
      faults.push_back("line " + std::to_string(line) + ": result not kept");
      continue;
    }
    const std::string count = assigned[1];
    const std::string after = code.substr(close, 300);
    const std::regex dropped("\\b" + count + "\\s*--|ArrayResize\\(\\s*\\w+\\s*,\\s*" + count +
                             "\\s*-\\s*1\\s*\\)");
    if (!std::regex_search(after, dropped))
      faults.push_back("line " + std::to_string(line) + ": " + count + " keeps the final zero");
  }
  return faults;
}

TEST(MqlSourceCheck, SeesCodeAsTheCompilerDoes) {
  MqlSource source(
      "int a = 1; // { not code\n"
      "string s = \"} \\\" // still a string\"; char c = '\"'; char q = '\\'';\n"
      "/* { */ void f() {}\n");
  // Each comment and literal becomes as many blanks as it had characters.
  EXPECT_EQ(source.code,
            "int a = 1; " + std::string(13, ' ') + "\n" + "string s = " + std::string(24, ' ') +
                "; char c = " + std::string(3, ' ') + "; char q = " + std::string(4, ' ') + ";\n" +
                std::string(8, ' ') + "void f() {}\n");
  EXPECT_EQ(unbalanced_line(source.code, '{', '}'), 0);
  EXPECT_EQ(unbalanced_line("{\n{\n}", '{', '}'), 1);
  EXPECT_EQ(unbalanced_line("}\n{", '{', '}'), 1);
  EXPECT_TRUE(mentions("x = MarketInfo(s, 1);", "MarketInfo("));
  EXPECT_FALSE(mentions("x = MyMarketInfo(s, 1);", "MarketInfo("));
}

TEST(MqlSourceCheck, FindsCharArrayCallsThatKeepTheZero) {
  const char* counted = "n = StringToCharArray(s, d, 0, StringLen(s), CP_UTF8);";
  const char* dropped = "int n = StringToCharArray(s, d, 0, WHOLE_ARRAY, CP_UTF8);\nif(n > 0) n--;";
  const char* cut = "int n = StringToCharArray(s, d);\nArrayResize(d, n - 1);";
  const char* kept = "int n = StringToCharArray(s, d, 0, WHOLE_ARRAY, CP_UTF8);\nUse(d, n);";
  const char* unassigned = "StringToCharArray(s, d);";
  EXPECT_TRUE(char_array_calls_keeping_the_zero(counted).empty());
  EXPECT_TRUE(char_array_calls_keeping_the_zero(dropped).empty());
  EXPECT_TRUE(char_array_calls_keeping_the_zero(cut).empty());
  EXPECT_EQ(char_array_calls_keeping_the_zero(kept),
            std::vector<std::string>{"line 1: n keeps the final zero"});
  EXPECT_EQ(char_array_calls_keeping_the_zero(unassigned),
            std::vector<std::string>{"line 1: result not kept"});
}

class ShippedTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    work_dir_ = testing::source_tree();
    for (const EaTemplate& row : template_table)
      ASSERT_TRUE(fs::exists(work_dir_ / "route" / (std::string(row.ori_name) + ".txt")))
          << row.ori_name;
  }
  fs::path work_dir_;
};

TEST_F(ShippedTemplates, EachCarriesAllFivePlaceholders) {
  const std::string_view placeholders[] = {ea_placeholder::copyright, ea_placeholder::link,
                                           ea_placeholder::not_allowed, ea_placeholder::hub_url,
                                           ea_placeholder::hub_url_without_port};
  for (const EaTemplate& row : template_table) {
    auto text = read_text_file(work_dir_, row.ori_name);
    ASSERT_TRUE(text) << row.ori_name;
    for (std::string_view placeholder : placeholders)
      EXPECT_NE(text->find(placeholder), std::string::npos) << row.ori_name << ": " << placeholder;
  }
}

// Each file is written in its terminal's dialect: what the other one's compiler would
// refuse (or silently treat otherwise) must not appear in it.
TEST_F(ShippedTemplates, EachIsWrittenInItsTerminalsDialect) {
  struct Dialect {
    const char* extension;
    std::vector<std::string_view> required, foreign;
  };
  const Dialect dialects[] = {
      {".mq4",
       {"#property strict"},
       {"Trade.mqh", "CTrade", "PositionGetTicket(", "PositionSelectByTicket(",
        "PositionClosePartial(", "HistoryDealSelect(", "HistorySelect(", "GetTickCount64(",
        "OnTradeTransaction("}},
      {".mq5",
       {},
       {"MarketInfo(", "AccountNumber(", "IsTesting(", "RefreshRates(",
        "StringTrimLeft(StringTrimRight(", "OrderClosePrice(", "IsTradeContextBusy(",
        "OrdersHistoryTotal(", "IsConnected("}},
  };
  auto files = generate_ea_sources(work_dir_, "http://10.77.0.9:80", "http://10.77.0.9");
  ASSERT_TRUE(files);
  for (const GeneratedFile& file : *files) {
    SCOPED_TRACE(file.name);
    const MqlSource source(file.content);
    const Dialect* dialect = nullptr;
    for (const Dialect& d : dialects)
      if (file.name.ends_with(d.extension)) dialect = &d;
    ASSERT_NE(dialect, nullptr);
    for (std::string_view token : dialect->required)
      EXPECT_TRUE(mentions(source.code, token)) << "missing " << token;
    for (std::string_view token : dialect->foreign)
      EXPECT_FALSE(mentions(source.code_and_literals, token)) << "foreign " << token;
    EXPECT_EQ(char_array_calls_keeping_the_zero(source.code), std::vector<std::string>{});
    for (auto [open, close] : {std::pair{'{', '}'}, {'(', ')'}, {'[', ']'}})
      EXPECT_EQ(unbalanced_line(source.code, open, close), 0) << open << close;
  }
}

// The generator escapes the administrator's texts for string literals, which is only right
// where the templates carry them inside one.
TEST_F(ShippedTemplates, AdministratorTextsSitInsideStringLiterals) {
  const std::string_view texts[] = {ea_placeholder::copyright, ea_placeholder::link,
                                    ea_placeholder::not_allowed};
  for (const EaTemplate& row : template_table) {
    auto text = read_text_file(work_dir_, row.ori_name);
    ASSERT_TRUE(text) << row.ori_name;
    const MqlSource source(*text);
    for (std::string_view placeholder : texts)
      for (size_t at = text->find(placeholder); at != std::string::npos;
           at = text->find(placeholder, at + 1))
        for (size_t k = at; k < at + placeholder.size(); ++k)
          ASSERT_EQ(source.kinds[k], Lexeme::literal)
              << row.ori_name << ": " << placeholder << " at offset " << at;
  }
}

TEST_F(ShippedTemplates, GeneratedSourcesReachTheTerminalEndpoints) {
  LogCapture log;
  auto files = generate_ea_sources(work_dir_, "http://10.77.0.9:80", "http://10.77.0.9");
  ASSERT_TRUE(files) << ::testing::PrintToString(log.lines());
  const std::vector<std::vector<std::string>> endpoints = {
      {"/api-add-orders"},
      {"/api-slave-account", "/api-master-orders"},
      {"/api-add-orders"},
      {"/api-slave-account", "/api-master-orders"},
  };
  for (size_t i = 0; i < files->size(); ++i) {
    const std::string& source = (*files)[i].content;
    SCOPED_TRACE((*files)[i].name);
    // The address the EA prefixes to every request path, and nothing left unreplaced.
    EXPECT_NE(source.find("\"http://10.77.0.9:80\""), std::string::npos);
    EXPECT_NE(source.find("\"http://10.77.0.9\""), std::string::npos);
    EXPECT_EQ(source.find("here_is_your_remote_dll"), std::string::npos);
    EXPECT_NE(source.find("Developed by Tarnwick"), std::string::npos);
    for (const std::string& endpoint : endpoints[i])
      EXPECT_TRUE(std::regex_search(source, std::regex("\"" + endpoint + "[\"?]"))) << endpoint;
  }
}

}  // namespace
}  // namespace quillet
