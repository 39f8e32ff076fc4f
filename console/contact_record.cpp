#include "console/contact_record.h"

#include "core/log.h"

namespace quillet {
namespace {

constexpr const char* logo_url = "/static/images/bg-hover-3.png";
constexpr const char* default_email = "info@tarnwick.example";
constexpr const char* default_phone = "";

void log_fetch_error(const std::string& reason) {
  log_error("Error occurred while fetching company data: " + reason);
}

}  // namespace

std::optional<Json> fetch_company_data(const std::string& base_url,
                                       const platform::HttpsGetOptions& options) {
  const std::string url = base_url + "get_company_data/Basic_Information";
  const platform::HttpsGetResult result = platform::https_get(url, options);
  if (!result.reply) {
    log_fetch_error(result.error);
    return std::nullopt;
  }
  const platform::HttpsReply& reply = *result.reply;
  if (reply.status >= 400) {
    log_fetch_error("HTTP status " + std::to_string(reply.status) + " for url: " + url);
    return std::nullopt;
  }
  if (reply.status != 200) return std::nullopt;
  try {
    return Json::parse(reply.body);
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
