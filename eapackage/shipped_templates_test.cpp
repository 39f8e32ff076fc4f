// The EA templates shipped in the repository's route/ folder must work with the generator.
#include <gtest/gtest.h>

#include <regex>

#include "core/log.h"
#include "eapackage/mql_generator.h"
#include "eapackage/package_test_support.h"
#include "eapackage/template_table.h"
#include "eapackage/template_text.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

class ShippedTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testing::source_dir();
    if (!dir) GTEST_SKIP() << "source folder not found; set QUILLET_SOURCE_DIR";
    for (const EaTemplate& row : template_table)
      if (!fs::exists(*dir / "route" / (std::string(row.ori_name) + ".txt")))
        GTEST_SKIP() << "route/" << row.ori_name << ".txt is not in " << dir->string();
    work_dir_ = *dir;
  }
  fs::path work_dir_;
};

TEST_F(ShippedTemplates, EachCarriesAllFivePlaceholders) {
  const std::string_view placeholders[] = {ea_placeholder::copyright, ea_placeholder::link,
                                           ea_placeholder::not_allowed, ea_placeholder::dll_1,
                                           ea_placeholder::dll_2};
  for (const EaTemplate& row : template_table) {
    auto text = read_text_file(work_dir_, row.ori_name);
    ASSERT_TRUE(text) << row.ori_name;
    for (std::string_view placeholder : placeholders)
      EXPECT_NE(text->find(placeholder), std::string::npos) << row.ori_name << ": " << placeholder;
  }
}

TEST_F(ShippedTemplates, GeneratedSourcesReachTheTerminalEndpoints) {
  LogCapture log;
  auto files = create_mql_file(work_dir_, "http://10.77.0.9:80", "http://10.77.0.9");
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
