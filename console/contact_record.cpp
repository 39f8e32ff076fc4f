#include "console/contact_record.h"

#include <curl/curl.h>

#include <memory>

#include "core/log.h"

namespace quillet {
namespace {

constexpr const char* logo_url = "/static/images/bg-hover-3.png";
constexpr const char* default_email = "info@tarnwick.example";
constexpr const char* default_phone = "";

struct Reply {
  long status = 0;
  std::string body;
};

size_t append_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The reply, or the client's reason why there is none.
std::optional<Reply> get(const std::string& url, const ContactFetchOptions& options,
                         std::string& reason) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    reason = "cannot create an HTTP client";
    return std::nullopt;
  }
  CURL* c = curl.get();
  Reply reply;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) {
    reason = error[0] ? error : curl_easy_strerror(rc);
    return std::nullopt;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

void log_fetch_error(const std::string& reason) {
  log_error("Error occurred while fetching company data: " + reason);
}

}  // namespace

std::optional<Json> fetch_company_data(const std::string& base_url,
                                       const ContactFetchOptions& options) {
  const std::string url = base_url + "get_company_data/Basic_Information";
  std::string reason;
  const auto reply = get(url, options, reason);
  if (!reply) {
    log_fetch_error(reason);
    return std::nullopt;
  }
  if (reply->status >= 400) {
    log_fetch_error("HTTP status " + std::to_string(reply->status) + " for url: " + url);
    return std::nullopt;
  }
  if (reply->status != 200) return std::nullopt;
  try {
    return Json::parse(reply->body);
  } catch (const Json::parse_error& e) {
    log_fetch_error(e.what());
    return std::nullopt;
  }
}

ContactRecords build_contact_records(const std::optional<Json>& reply) {
  const Json empty = Json::object();
  const Json& given = reply && reply->is_object() ? *reply : empty;
  auto value = [&](const char* key, const Json& fallback) {
    auto found = given.find(key);
    return found != given.end() ? *found : fallback;
  };
  const Json name = value("Name", vendor::name);
  ContactRecords records;
  records.company_data = {{"company_logo_url", logo_url}, {"company_name", name}};
  records.contact_data = {
      {"logo_url", logo_url},
      {"company_name", name},
      {"address_line1", value("company_add1", "")},
      {"address_line2", value("company_add2", "")},
      {"address_line3", value("company_add3", "")},
      {"address_line4", value("company_add4", "")},
      {"extra_line", value("company_add5", "")},
      {"website_url", value("Website", vendor::web_host)},
      {"email", value("company_email", default_email)},
      {"phone_number", value("company_phone", default_phone)},
      {"extra_line2", value("company_add6", "")},
  };
  return records;
}

}  // namespace quillet
