#include "eapackage/mql_generator.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "eapackage/eapackage_test_support.h"
#include "eapackage/template_table.h"

namespace quillet {
namespace {

using testing::TemplateDir;

constexpr const char* url = "http://192.168.7.20:80";
constexpr const char* url_without_port = "http://192.168.7.20";

// Every placeholder once, two of them twice, as a template would carry them.
const std::string sample =
    "// Develop by Tarnwick - https://www.tarnwick.example/\n"
    "string host = \"here_is_your_remote_dll_1\";\n"
    "string bare = \"here_is_your_remote_dll_2\";\n"
    "Alert(\"This account isn't allowed for copy our trade.\");\n"
    "Comment(\"Develop by Tarnwick\");\n";

TEST(MqlReplaceStrings, ReplacesInOrderEveryOccurrence) {
  struct Case {
    const char* what;
    std::string text, copyright, link, message, expected;
  };
  const std::string not_allowed(ea_placeholder::not_allowed);
  const Case cases[] = {
      {"form defaults change only the addresses", sample, "Develop by Tarnwick",
       "https://www.tarnwick.example/", not_allowed,
       "// Develop by Tarnwick - https://www.tarnwick.example/\n"
       "string host = \"http://192.168.7.20:80\";\n"
       "string bare = \"http://192.168.7.20\";\n"
       "Alert(\"This account isn't allowed for copy our trade.\");\n"
       "Comment(\"Develop by Tarnwick\");\n"},
      {"empty fields remove their placeholders everywhere", sample, "", "", "",
       "//  - \n"
       "string host = \"http://192.168.7.20:80\";\n"
       "string bare = \"http://192.168.7.20\";\n"
       "Alert(\"\");\n"
       "Comment(\"\");\n"},
      {"a later placeholder inside a text is replaced in turn", "Develop by Tarnwick",
       "(c) here_is_your_remote_dll_1 and here_is_your_remote_dll_2", "", "",
       "(c) http://192.168.7.20:80 and http://192.168.7.20"},
      {"an earlier placeholder inside a text stays",
       "This account isn't allowed for copy our trade.", "X", "Y",
       "Develop by Tarnwick at https://www.tarnwick.example/",
       "Develop by Tarnwick at https://www.tarnwick.example/"},
      {"a text holding its own placeholder is not searched again", "Develop by Tarnwick!",
       "Develop by Tarnwick Develop by Tarnwick", "", "",
       "Develop by Tarnwick Develop by Tarnwick!"},
      {"letter case matters",
       "develop by tarnwick HTTPS://WWW.TARNWICK.EXAMPLE/ HERE_IS_YOUR_REMOTE_DLL_1", "A", "B", "C",
       "develop by tarnwick HTTPS://WWW.TARNWICK.EXAMPLE/ HERE_IS_YOUR_REMOTE_DLL_1"},
      {"adjacent occurrences without overlap", "here_is_your_remote_dll_2here_is_your_remote_dll_2",
       "", "", "", "http://192.168.7.20http://192.168.7.20"},
      {"pattern characters are plain text", "Develop by Tarnwick", "$1 \\0 .* [x]", "", "",
       "$1 \\0 .* [x]"},
      {"no placeholder: unchanged", "int OnInit() { return 0; }\n", "A", "B", "C",
       "int OnInit() { return 0; }\n"},
      {"empty text", "", "A", "B", "C", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mql_replace_strings(c.text, c.copyright, c.link, c.message, url, url_without_port),
              c.expected)
        << c.what;
  }
}

TEST(MqlReplaceStrings, AbsentTextIsAbsentAndLogged) {
  LogCapture log;
  EXPECT_EQ(mql_replace_strings(std::nullopt, "a", "b", "c", url, url_without_port), std::nullopt);
  EXPECT_EQ(
      log.lines(),
      std::vector<std::string>{
          "ERROR:root:mql_replace_strings: no text to search: the template could not be read"});
}

TEST(CreateNewFiles, ExtensionFollowsTheTerminalKindInAnyCase) {
  struct Case {
    const char* terminal;
    const char* name;
  };
  const Case cases[] = {{"mt4", "EA.mq4"}, {"MT4", "EA.mq4"}, {"mt5", "EA.mq5"}, {"Mt5", "EA.mq5"}};
  for (const Case& c : cases) {
    auto file = create_new_files(c.terminal, std::string("body\n"), "EA");
    ASSERT_TRUE(file) << c.terminal;
    EXPECT_EQ(file->name, c.name);
    EXPECT_EQ(file->content, "body\n");
  }
}

TEST(CreateNewFiles, InvalidTerminalOrAbsentTextFails) {
  LogCapture log;
  EXPECT_EQ(create_new_files("mt6", std::string("x"), "EA").has_value(), false);
  EXPECT_EQ(create_new_files("mt4", std::nullopt, "EA").has_value(), false);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "ERROR:root:create_mql_file: Invalid terminal type. Use 'mt4' or 'mt5'.",
                "ERROR:root:create_mql_file: no text to encode: the template could not "
                "be read."}));
}

TEST(CreateMqlFile, GeneratesTheFourFilesInTableOrderWithGeneratorDefaults) {
  TemplateDir dir;
  dir.write("mt4_sender", "A " + sample);
  dir.write("mt4_receiver", "");
  dir.write("mt5_sender", "C\r\nDevelop by Tarnwick\r\n");
  dir.write("mt5_receiver", "D here_is_your_remote_dll_2/api-master-orders");
  LogCapture log;
  auto files = generate_ea_sources(dir.work_dir(), url, url_without_port);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 4u);
  EXPECT_EQ((*files)[0].name, "MT4_Master_Sender_EA.mq4");
  EXPECT_EQ((*files)[1].name, "MT4_Slave_Receiver_EA.mq4");
  EXPECT_EQ((*files)[2].name, "MT5_Master_Sender_EA.mq5");
  EXPECT_EQ((*files)[3].name, "MT5_Slave_Receiver_EA.mq5");
  EXPECT_EQ((*files)[0].content,
            "A // Developed by Tarnwick - https://www.tarnwick.example/\n"
            "string host = \"http://192.168.7.20:80\";\n"
            "string bare = \"http://192.168.7.20\";\n"
            "Alert(\"This account isn't allowed for copy our trade.\");\n"
            "Comment(\"Developed by Tarnwick\");\n");
  EXPECT_EQ((*files)[1].content, "");
  EXPECT_EQ((*files)[2].content, "C\nDeveloped by Tarnwick\n");
  EXPECT_EQ((*files)[3].content, "D http://192.168.7.20/api-master-orders");
  EXPECT_TRUE(log.lines().empty());
}

// The administrator's texts land inside MQL string literals; what each one must become there.
TEST(CreateMqlFile, EscapesTheTextsForStringLiteralsAndRefusesLineBreaks) {
  TemplateDir dir;
  for (const EaTemplate& row : template_table)
    dir.write(std::string(row.ori_name),
              "#property copyright \"Develop by Tarnwick\"\n"
              "#property link \"https://www.tarnwick.example/\"\n"
              "string m = \"This account isn't allowed for copy our trade.\";\n");
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> literal;  // absent: the generation is refused
  };
  const Case cases[] = {
      {"a quote", "a\"b", "a\\\"b"},
      {"a backslash", "a\\b", "a\\\\b"},
      {"an escaped quote stays two characters", "\\\"", "\\\\\\\""},
      {"UTF-8 passes through", "\xC2\xA9 Ann \xE2\x80\x93 10 \xE2\x82\xAC",
       "\xC2\xA9 Ann \xE2\x80\x93 10 \xE2\x82\xAC"},
      {"a tab stays", "a\tb", "a\tb"},
      {"a line feed", "one\ntwo", std::nullopt},
      {"a carriage return", "one\rtwo", std::nullopt},
      {"CR LF at the end", "one\r\n", std::nullopt},
  };
  const EaText fields[] = {EaText::copyright, EaText::link, EaText::message};
  for (const Case& c : cases) {
    for (EaText field : fields) {
      SCOPED_TRACE(std::string(c.what) + ", field " + std::to_string(static_cast<int>(field)));
      const std::string copyright = field == EaText::copyright ? c.text : "C";
      const std::string link = field == EaText::link ? c.text : "L";
      const std::string message = field == EaText::message ? c.text : "M";
      LogCapture log;
      if (!c.literal) {
        try {
          generate_ea_sources(dir.work_dir(), url, url_without_port, message, copyright, link);
          ADD_FAILURE() << "a text with a line break was accepted";
        } catch (const LineBreakInText& e) {
          EXPECT_EQ(e.text(), field);
        }
        EXPECT_TRUE(log.lines().empty());
        continue;
      }
      auto files =
          generate_ea_sources(dir.work_dir(), url, url_without_port, message, copyright, link);
      ASSERT_TRUE(files);
      auto quoted = [&](EaText which, const char* other) {
        return "\"" + (which == field ? *c.literal : std::string(other)) + "\"";
      };
      for (const GeneratedFile& file : *files)
        EXPECT_EQ(file.content, "#property copyright " + quoted(EaText::copyright, "C") + "\n" +
                                    "#property link " + quoted(EaText::link, "L") + "\n" +
                                    "string m = " + quoted(EaText::message, "M") + ";\n");
    }
  }
}

TEST(CreateMqlFile, LineBreakRefusalNamesTheTextAndReadsNoTemplate) {
  TemplateDir dir;  // no templates at all: reading one would log "File not found."
  LogCapture log;
  try {
    generate_ea_sources(dir.work_dir(), url, url_without_port, "M", "C", "https://a.example/\n");
    ADD_FAILURE() << "accepted";
  } catch (const LineBreakInText& e) {
    EXPECT_EQ(e.text(), EaText::link);
    EXPECT_STREQ(e.what(), "the link holds a line break; each EA text must be a single line");
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(CreateMqlFile, StopsAtAMissingTemplateWithoutReadingTheRest) {
  TemplateDir dir;
  dir.write("mt4_sender", "a");
  dir.write("mt4_receiver", "b");
  dir.make_unreadable("mt5_receiver");  // would add its own line if it were read
  LogCapture log;
  EXPECT_EQ(generate_ea_sources(dir.work_dir(), url, url_without_port), std::nullopt);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "ERROR:root:read_text_file: File not found.",
                "ERROR:root:mql_replace_strings: no text to search: the template could not be read",
                "ERROR:root:create_mql_file: no text to encode: the template could not be read."}));
}

}  // namespace
}  // namespace quillet
