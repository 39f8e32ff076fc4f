#pragma once
// The few operating-system services the hub's start needs, behind one interface so that the
// rest of the program builds unchanged on Linux and Windows.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::platform {

/// Folder that holds the running executable; throws std::system_error when it cannot be found.
std::filesystem::path executable_dir();

/// The machine's own host name; throws std::system_error when the system cannot tell it.
std::string host_name();

/// IPv4 addresses of `name` in dotted form, in the order the resolver gives them; throws
/// std::runtime_error naming the host and the resolver's reason when it does not resolve.
std::vector<std::string> resolve_ipv4(const std::string& name);

/// The program's command-line arguments as UTF-8, argv[0] first (Windows hands main() its
/// arguments in the ANSI code page, which cannot hold every folder name).
std::vector<std::string> program_arguments(int argc, char** argv);

/// Moves the process to its program's folder when it was started in the system's own folder
/// (Windows starts a program run as administrator from Explorer in System32) and says so in
/// one console line; any other folder stays. A no-op on Linux. Throws
/// std::filesystem::filesystem_error when it cannot move.
void leave_system_folder();

/// When the console was made for this process alone (a program double-clicked in Explorer),
/// asks for Enter and waits for it or for the end of input, so that the window does not close
/// before its messages are read. A no-op on Linux and in a console shared with others (a
/// Command Prompt's).
void hold_own_console_window();

/// Makes the console show the hub's UTF-8 output as such (a no-op where it already does).
void use_utf8_console();

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

/// std::fopen for any path, whatever characters its names hold; null with errno set when it
/// cannot be opened.
UniqueFile open_file(const std::filesystem::path& path, const char* mode);

/// `at` in the machine's own time zone, as "YYYY-MM-DD HH:MM:SS".
std::string local_time_text(std::chrono::system_clock::time_point at);

/// Lets only this process's user read and write `file` (mode 0600 on Linux; on Windows a
/// protected access list with the user alone). Throws std::system_error when the system
/// refuses.
void restrict_to_owner(const std::filesystem::path& file);

/// Whether only the file's owner may read or write it, as restrict_to_owner leaves it.
bool only_owner_can_access(const std::filesystem::path& file);

/// Sets the environment variable `key` to `value` unless it is already set.
void set_env_if_unset(const std::string& key, const std::string& value);

/// The process was gone by the time it was looked at or ended.
class ProcessGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The system refused to let this process look at or end the process.
class ProcessAccessDenied : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SocketProtocol { tcp, udp };

/// One socket of a process, by its protocol and local port.
struct LocalSocket {
  SocketProtocol protocol;
  uint16_t port;
  bool operator==(const LocalSocket&) const = default;
};

/// The machine's processes and their TCP and UDP sockets (IPv4 and IPv6, every state), as
/// seen when the table was opened.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  /// Every process id, ascending.
  virtual std::vector<int> process_ids() = 0;
  /// This process's own id.
  virtual int own_process_id() = 0;
  /// The process's sockets; throws ProcessGone or ProcessAccessDenied.
  virtual std::vector<LocalSocket> local_sockets(int pid) = 0;
  /// Ends the process at once (no grace period); throws ProcessGone or ProcessAccessDenied.
  virtual void kill(int pid) = 0;
  /// Waits at most `limit` for the process to have ended and let its sockets go; true when
  /// it has (an ended process not yet reaped by its parent counts as ended).
  virtual bool wait_until_gone(int pid, std::chrono::milliseconds limit) = 0;
};

/// The live process table of this machine; throws std::system_error when it cannot be read.
std::unique_ptr<ProcessTable> open_process_table();

/// Outcome of running an external program.
struct ProgramRun {
  bool found = true;    // false: no program of that name could be started (not on PATH)
  int exit_status = 0;  // the program's exit code (128 + signal when killed by one)
  std::string output;   // its standard output, when captured; raw bytes as written
};

/// Runs argv[0] (searched on PATH) with the other items as its arguments, no shell between,
/// and waits for it. Standard error always goes to the console; standard output is captured
/// when `capture_stdout`, else it goes to the console too. Throws std::system_error when the
/// program exists but cannot be started.
ProgramRun run_program(const std::vector<std::string>& argv, bool capture_stdout);

/// Asks the desktop to open `url` in the default browser; does not wait, ignores failures.
void open_browser(const std::string& url);

/// Catches the user's requests to stop from construction to destruction: Ctrl+C and SIGTERM
/// on Linux; Ctrl+C, Ctrl+Break, closing the console window, logging off and shutting down
/// on Windows. A request arriving before wait() is kept. One instance at a time. On Windows
/// a closing console ends the process as soon as its handler returns, so the handler holds
/// the system until the process returns from main().
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  /// Blocks until a stop is requested.
  void wait();
};

/// Lets memory blocks of `bytes` or more go back to the system when they are freed, so
/// that the memory the process holds follows what it uses (request bodies come and go in
/// megabytes). Without it glibc raises that size as big blocks are freed and keeps them in
/// per-thread heaps. A no-op where the allocator already does this.
void return_large_blocks_to_the_system(std::size_t bytes);

/// Raises this process's limit of open files (sockets included) as far as the system
/// allows and gives the limit now in force.
std::size_t raise_open_file_limit();

}  // namespace quillet::platform
