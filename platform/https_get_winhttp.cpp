// HTTPS GET over WinHTTP (Windows): Schannel TLS and the system's certificate store. Link
// with winhttp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>

#include "platform/https_get.h"
#include "platform/windows_text.h"

namespace quillet::platform {
namespace {

class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

std::string system_message(DWORD error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), error, 0,
                                reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = length ? narrow(std::wstring_view(text, length)) : "unknown error";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

// Plain words for the failures a caller may meet; the system's text for the rest.
std::string reason_for(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate could not be verified";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate is for another host name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection failed (TLS handshake or the server's certificate)";
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "the request timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve the host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's reply could not be read";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "a redirect could not be followed";
    default:
      return system_message(error);
  }
}

// The last WinHTTP failure, with the step it ended.
HttpsGetResult failure(const char* step) {
  DWORD error = GetLastError();
  return {std::nullopt, std::string(step) + ": " + reason_for(error) + " (WinHTTP error " +
                            std::to_string(error) + ")"};
}

using Clock = std::chrono::steady_clock;

// The time limit in shares that sum to it: resolving the name a fifth, connecting a fifth,
// sending the request a tenth, each wait for reply data half. WinHTTP applies them to the
// socket, so they are set before the request is sent; the reading loop also stops at the
// deadline.
bool set_timeouts(HINTERNET request, std::chrono::milliseconds limit) {
  auto part = [&](int tenths) {
    return static_cast<int>(std::max<std::int64_t>(limit.count() * tenths / 10, 1));
  };
  DWORD receive = static_cast<DWORD>(part(5));
  return WinHttpSetTimeouts(request, part(2), part(2), part(1), part(5)) &&
         WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive,
                          sizeof receive);
}

std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

HttpsGetResult read_reply(HINTERNET request, Clock::time_point deadline) {
  HttpsReply reply;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failure("cannot read the status");
  reply.status = static_cast<long>(status);
  // WinHTTP hands back a redirect it would not follow (to plain HTTP): refused, as on Linux.
  if (status >= 300 && status < 400) {
    if (auto location = header(request, WINHTTP_QUERY_LOCATION))
      return {std::nullopt, "redirect to " + narrow(*location) + " not followed: HTTPS only"};
  }
  while (true) {
    if (Clock::now() > deadline)
      return {std::nullopt, "the request timed out while reading the reply"};
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return failure("cannot read the reply");
    if (available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!WinHttpReadData(request, chunk.data(), available, &read))
      return failure("cannot read the reply");
    reply.body.append(chunk.data(), read);
  }
  return {std::move(reply), ""};
}

}  // namespace

HttpsGetResult https_get(const std::string& url, const HttpsGetOptions& options) {
  if (!options.ca_file.empty())
    return {std::nullopt, "a CA file cannot be given on Windows: the system store verifies"};
  const auto deadline = Clock::now() + options.time_limit;
  const std::wstring wide_url = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
    return failure("cannot read the URL");
  if (parts.nScheme != INTERNET_SCHEME_HTTPS)
    return {std::nullopt, "only https URLs are fetched, not " + url};
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                      std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  InternetHandle session(WinHttpOpen(L"quillet-hub", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failure("cannot start WinHTTP");
  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failure("cannot reach the server");
  // WINHTTP_FLAG_SECURE: TLS, with the certificate and host name checked (no flag lifts that).
  InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE));
  if (!request) return failure("cannot make the request");
  if (!set_timeouts(request.get(), options.time_limit)) return failure("cannot set time limits");
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy))
    return failure("cannot set the redirect policy");
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0))
    return failure("cannot send the request");
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return failure("no reply");
  return read_reply(request.get(), deadline);
}

}  // namespace quillet::platform
