#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2 must come before windows.h, iphlpapi after both.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <aclapi.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <system_error>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace quillet::platform {
namespace {

[[noreturn]] void throw_win32(DWORD error, const std::string& what) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

void ensure_winsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw_win32(static_cast<DWORD>(started), "cannot start Winsock");
}

// The two owner-pid tables share one calling pattern: ask for the size, then fill.
template <typename Fetch>
std::vector<char> read_table(Fetch fetch, const char* what) {
  std::vector<char> buffer;
  DWORD size = 0;
  DWORD rc = fetch(nullptr, &size);
  while (rc == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    rc = fetch(buffer.data(), &size);
  }
  if (rc != NO_ERROR) throw_win32(rc, std::string("cannot read the ") + what + " table");
  return buffer;
}

using SocketOwners = std::multimap<int, LocalSocket>;

template <typename Table>
void add_rows(const std::vector<char>& buffer, SocketProtocol protocol, SocketOwners& sockets) {
  if (buffer.empty()) return;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    sockets.emplace(static_cast<int>(row.dwOwningPid),
                    LocalSocket{protocol, ntohs(static_cast<u_short>(row.dwLocalPort))});
  }
}

void add_tcp(ULONG family, SocketOwners& sockets) {
  auto buffer = read_table(
      [family](void* data, DWORD* size) {
        return GetExtendedTcpTable(data, size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
      },
      "TCP");
  if (family == AF_INET)
    add_rows<MIB_TCPTABLE_OWNER_PID>(buffer, SocketProtocol::tcp, sockets);
  else
    add_rows<MIB_TCP6TABLE_OWNER_PID>(buffer, SocketProtocol::tcp, sockets);
}

void add_udp(ULONG family, SocketOwners& sockets) {
  auto buffer = read_table(
      [family](void* data, DWORD* size) {
        return GetExtendedUdpTable(data, size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
      },
      "UDP");
  if (family == AF_INET)
    add_rows<MIB_UDPTABLE_OWNER_PID>(buffer, SocketProtocol::udp, sockets);
  else
    add_rows<MIB_UDP6TABLE_OWNER_PID>(buffer, SocketProtocol::udp, sockets);
}

// The socket tables are machine-wide and name each socket's owner, so listing a process's
// sockets needs no access to the process itself; only ending it does.
class WindowsProcessTable final : public ProcessTable {
 public:
  WindowsProcessTable() {
    for (ULONG family : {AF_INET, AF_INET6}) {
      add_tcp(family, socket_owners_);
      add_udp(family, socket_owners_);
    }
  }

  std::vector<int> process_ids() override {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE)
      throw_win32(GetLastError(), "cannot list the processes");
    std::vector<int> pids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry))
      pids.push_back(static_cast<int>(entry.th32ProcessID));
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  int own_process_id() override { return static_cast<int>(GetCurrentProcessId()); }

  std::vector<LocalSocket> local_sockets(int pid) override {
    std::vector<LocalSocket> sockets;
    auto [first, last] = socket_owners_.equal_range(pid);
    for (auto it = first; it != last; ++it) sockets.push_back(it->second);
    return sockets;
  }

  void kill(int pid) override {
    const std::string what = "cannot end process " + std::to_string(pid);
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    if (!process.get()) fail(GetLastError(), what);
    if (!TerminateProcess(process.get(), 1)) fail(GetLastError(), what);
  }

  bool wait_until_gone(int pid, std::chrono::milliseconds limit) override {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process.get()) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    // Terminated means signalled; its sockets are closed by then.
    return WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }

 private:
  [[noreturn]] static void fail(DWORD error, const std::string& what) {
    if (error == ERROR_INVALID_PARAMETER) throw ProcessGone(what + ": it has ended");
    if (error == ERROR_ACCESS_DENIED) throw ProcessAccessDenied(what + ": access denied");
    throw_win32(error, what);
  }

  SocketOwners socket_owners_;
};

// The quoting that CommandLineToArgvW and the C runtime undo: backslashes count only
// before a quote.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += quote_argument(widen(arg));
  }
  return line;
}

// Standard handles handed to a child must be inheritable copies.
HANDLE inheritable_copy(DWORD which) {
  HANDLE original = GetStdHandle(which);
  if (!original || original == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

// The SID of the user this process runs as, in a buffer the caller keeps.
std::vector<char> current_user() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()))
    throw_win32(GetLastError(), "cannot read this process's user");
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    throw_win32(GetLastError(), "cannot read this process's user");
  return buffer;
}

PSID user_sid(std::vector<char>& token_user) {
  return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

// Set by the console handler, waited on by StopRequests::wait().
HANDLE stop_event = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  SetEvent(stop_event);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the window, logging off or shutting down ends the process once this returns;
  // held here, the hub stops cleanly and main()'s return ends the process with status 0.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

std::filesystem::path executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw_win32(GetLastError(), "cannot find the program file");
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string host_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size))
    throw_win32(GetLastError(), "cannot read the host name");
  name.resize(size);
  return narrow(name);
}

std::vector<std::string> resolve_ipv4(const std::string& name) {
  ensure_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  ADDRINFOW* found = nullptr;
  if (int rc = GetAddrInfoW(widen(name).c_str(), nullptr, &hints, &found); rc != 0) {
    throw std::runtime_error("cannot resolve host name '" + name +
                             "': " + std::system_category().message(rc));
  }
  std::vector<std::string> addresses;
  for (const ADDRINFOW* at = found; at; at = at->ai_next) {
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) addresses.push_back(text);
  }
  FreeAddrInfoW(found);
  return addresses;
}

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) throw_win32(GetLastError(), "cannot read the command line");
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

void use_utf8_console() {
  // Without a console (output redirected) this fails harmlessly.
  SetConsoleOutputCP(CP_UTF8);
}

UniqueFile open_file(const std::filesystem::path& path, const char* mode) {
  return UniqueFile(_wfopen(path.c_str(), widen(mode).c_str()));
}

std::string local_time_text(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_s(&local, &seconds);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

void restrict_to_owner(const std::filesystem::path& file) {
  auto user = current_user();
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = FILE_ALL_ACCESS;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPWSTR>(user_sid(user));
  PACL acl = nullptr;
  if (DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl); rc != ERROR_SUCCESS)
    throw_win32(rc, "cannot make an access list");
  std::wstring name = file.wstring();
  // Protected: the folder's entries (other users, Administrators) are not inherited.
  DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  if (rc != ERROR_SUCCESS) throw_win32(rc, "cannot restrict " + narrow(name) + " to its owner");
}

bool only_owner_can_access(const std::filesystem::path& file) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  auto user = current_user();
  bool only_user = acl && acl->AceCount == 1;
  void* ace = nullptr;
  if (only_user && GetAce(acl, 0, &ace)) {
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    only_user = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user_sid(user));
  } else {
    only_user = false;
  }
  LocalFree(descriptor);
  return only_user;
}

void set_env_if_unset(const std::string& key, const std::string& value) {
  const std::wstring wide_key = widen(key);
  if (_wgetenv(wide_key.c_str())) return;
  if (_wputenv_s(wide_key.c_str(), widen(value).c_str()) != 0)
    throw std::runtime_error("cannot set environment variable " + key);
}

std::unique_ptr<ProcessTable> open_process_table() {
  return std::make_unique<WindowsProcessTable>();
}

ProgramRun run_program(const std::vector<std::string>& argv, bool capture_stdout) {
  if (argv.empty()) throw std::invalid_argument("run_program needs a program name");
  std::wstring line = command_line(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  UniqueHandle read_end, write_end, input, error;
  if (capture_stdout) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0))
      throw_win32(GetLastError(), "cannot create a pipe");
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    *input.out() = inheritable_copy(STD_INPUT_HANDLE);
    *error.out() = inheritable_copy(STD_ERROR_HANDLE);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = write_end.get();
    startup.hStdError = error.get();
  }
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, capture_stdout, 0, nullptr,
                                nullptr, &startup, &info);
  DWORD start_error = started ? 0 : GetLastError();
  write_end.reset();
  if (!started) {
    if (start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND)
      return ProgramRun{false, 0, {}};
    throw_win32(start_error, "cannot start " + argv[0]);
  }
  UniqueHandle process(info.hProcess), thread(info.hThread);
  ProgramRun run;
  if (capture_stdout) run.output = read_all(read_end.get());
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  run.exit_status = static_cast<int>(code);
  return run;
}

void open_browser(const std::string& url) {
  // Failures are ignored: the page can still be opened by hand.
  ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

StopRequests::StopRequests() {
  // One event for the process's lifetime: a handler holding a closing console may still
  // touch it after this instance has gone.
  if (!stop_event) stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_event) throw_win32(GetLastError(), "cannot create an event");
  ResetEvent(stop_event);
  if (!SetConsoleCtrlHandler(on_console_event, TRUE))
    throw_win32(GetLastError(), "cannot watch the console for Ctrl+C");
}

StopRequests::~StopRequests() { SetConsoleCtrlHandler(on_console_event, FALSE); }

void StopRequests::wait() {
  if (WaitForSingleObject(stop_event, INFINITE) != WAIT_OBJECT_0)
    throw_win32(GetLastError(), "cannot wait for a stop request");
}

void return_large_blocks_to_the_system(std::size_t) {
  // The Windows heap takes big blocks straight from the system and frees them to it.
}

std::size_t raise_open_file_limit() {
  // Winsock sockets are kernel handles without a per-process descriptor table; the
  // C runtime's stream limit does not apply to them.
  return 16384;
}

}  // namespace quillet::platform
