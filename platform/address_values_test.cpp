#include "platform/address_values.h"

#include <gtest/gtest.h>

#include <regex>

namespace quillet {
namespace {

TEST(FindAddressValues, UsesTheLastIPv4AddressAndAlwaysWritesThePort) {
  std::string asked;
  auto values = find_address_values(80, "trader-pc", [&](const std::string& host) {
    asked = host;
    return std::vector<std::string>{"192.168.56.1", "10.0.0.7", "192.168.1.20"};
  });
  EXPECT_EQ(asked, "trader-pc");
  EXPECT_EQ(values.ip_address, "192.168.1.20");
  EXPECT_EQ(values.url, "http://192.168.1.20:80");
  EXPECT_EQ(values.url_without_port, "http://192.168.1.20");
}

TEST(FindAddressValues, FailsClearlyWhenTheNameDoesNotResolve) {
  auto none = [](const std::string&) { return std::vector<std::string>{}; };
  try {
    find_address_values(80, "lonely-pc", none);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("lonely-pc"), std::string::npos) << e.what();
  }
  auto failing = [](const std::string&) -> std::vector<std::string> {
    throw std::runtime_error("cannot resolve host name 'x': Name or service not known");
  };
  EXPECT_THROW(find_address_values(80, "x", failing), std::runtime_error);
}

TEST(FindAddressValues, ResolvesThisMachinesOwnName) {
  auto values = find_address_values(8080);
  EXPECT_TRUE(std::regex_match(values.ip_address, std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
      << values.ip_address;
  EXPECT_EQ(values.url, "http://" + values.ip_address + ":8080");
}

}  // namespace
}  // namespace quillet
