#pragma once
// The vendor's contact details shown on the console pages, fetched once at start.
#include <optional>
#include <string>

#include "core/json.h"
#include "core/vendor.h"
#include "platform/https_get.h"

namespace quillet {

/// GETs `base_url` + "get_company_data/Basic_Information" over HTTPS (redirects followed,
/// certificate verified). A 200 reply gives its JSON body. A transport failure, a status of
/// 400 or more, or a 200 body that is not JSON logs "Error occurred while fetching company
/// data: {reason}" and gives nothing; any other status gives nothing without a line. The
/// default time limit (5 s) keeps a hanging service from holding up the start.
std::optional<Json> fetch_company_data(const std::string& base_url = vendor::contact_service,
                                       const platform::HttpsGetOptions& options = {});

/// The two display records of the console pages.
struct ContactRecords {
  Json company_data;  // company_logo_url, company_name
  Json contact_data;  // logo_url, company_name, address_line1..4, extra_line, website_url,
                      // email, phone_number, extra_line2
};

/// Builds the display records from a contact reply: each value is the reply's (null and
/// non-text kept) or, for an absent key, its default: Name "Tarnwick", Website the vendor's
/// web host, company_add1..6 "", company_email "info@tarnwick.example", company_phone "".
/// No reply, or one that is not a JSON object, gives all defaults.
ContactRecords build_contact_records(const std::optional<Json>& reply);

}  // namespace quillet
