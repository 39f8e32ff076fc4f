#pragma once
// The vendor's fixed texts, shared by the greeting, the contact defaults and the EA package.
namespace quillet::vendor {

inline constexpr const char* name = "Tarnwick";
/// Vendor web address as the EA templates carry it (the link placeholder).
inline constexpr const char* web_address = "https://www.tarnwick.example/";
/// The same address as a bare host name, for the greeting and the default contact record.
inline constexpr const char* web_host = "www.tarnwick.example";
/// Base address of the contact-data service (ends in a slash).
inline constexpr const char* contact_service = "https://api.tarnwick.example/";

}  // namespace quillet::vendor
