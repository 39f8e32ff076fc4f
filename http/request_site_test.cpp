#include "http/request_site.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

const AddressValues hub{"10.77.0.2", "http://10.77.0.2:80", "http://10.77.0.2"};

RequestSite site_of(HeaderList headers, const AddressValues& address = hub) {
  Request request;
  request.headers = std::move(headers);
  return request_site(request, address);
}

TEST(RequestSite, OwnPagesAreTheHubsHostsOnPortEightyOrWhereTheRequestWent) {
  const std::pair<const char*, bool> origins[] = {
      {"http://10.77.0.2", true},
      {"http://10.77.0.2:80", true},
      {"HTTP://LOCALHOST", true},
      {"http://localhost:80", true},
      {"http://127.0.0.1", true},
      {"http://[::1]", true},
      {"http://10.77.0.2:8080", false},  // another server on the same machine
      {"http://127.0.0.1:81", false},
      {"http://10.77.0.2:", false},
      {"https://10.77.0.2", false},
      {"http://10.77.0.20", false},
      {"http://10.77.0.2.evil.example", false},
      {"http://10.77.0.2@evil.example", false},
      {"http://evil.example:80@10.77.0.2", false},
      {"http://", false},
      {"null", false},
      {"", false},
  };
  for (const auto& [origin, own] : origins) {
    EXPECT_EQ(site_of({{"origin", origin}}), own ? RequestSite::own : RequestSite::other) << origin;
    EXPECT_EQ(site_of({{"referer", std::string(origin) + "/accounts?x=http://10.77.0.2"}}),
              own ? RequestSite::own : RequestSite::other)
        << origin;
  }
  // Through a forwarded port the page's origin is the authority the request was sent to.
  EXPECT_EQ(site_of({{"host", "localhost:8080"}, {"origin", "http://localhost:8080"}}),
            RequestSite::own);
  EXPECT_EQ(site_of({{"host", "localhost"}, {"origin", "http://localhost:8080"}}),
            RequestSite::other);
  EXPECT_EQ(site_of({{"host", "evil.example"}, {"origin", "http://evil.example"}}),
            RequestSite::other);  // a rebound name is no host of ours
  EXPECT_EQ(site_of({{"origin", "http://"}}, AddressValues{}), RequestSite::other);
  EXPECT_TRUE(is_own_host("10.77.0.2:54321", hub));
  EXPECT_TRUE(is_own_host("[::1]:80", hub));
  EXPECT_FALSE(is_own_host("evil.example", hub));
  EXPECT_FALSE(is_own_host("", AddressValues{}));
}

TEST(RequestSite, OriginDecidesThenReferer) {
  EXPECT_EQ(site_of({}), RequestSite::unstated);
  EXPECT_EQ(site_of({{"origin", "http://evil.example"}, {"referer", "http://10.77.0.2/"}}),
            RequestSite::other);
  EXPECT_EQ(site_of({{"origin", "http://10.77.0.2"}, {"referer", "http://evil.example/"}}),
            RequestSite::own);
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) EXPECT_TRUE(changes_state(method));
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) EXPECT_FALSE(changes_state(method));
}

}  // namespace
}  // namespace quillet
