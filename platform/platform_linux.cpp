#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/platform.h"

extern char** environ;

namespace quillet::platform {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The two failures a caller passes over become their own types; anything else is a fault.
[[noreturn]] void throw_process_error(int error, int pid, const std::string& action) {
  std::string what = "cannot " + action + " process " + std::to_string(pid);
  if (error == ENOENT || error == ESRCH) throw ProcessGone(what + ": it has ended");
  if (error == EACCES || error == EPERM) throw ProcessAccessDenied(what + ": access denied");
  throw_errno(error, what);
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Reads "/proc/net/{tcp,udp}{,6}" lines: "sl local_address rem_address st ... uid timeout inode".
void add_sockets(const std::string& file, SocketProtocol protocol,
                 std::unordered_map<ino_t, LocalSocket>& sockets) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // column header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    ino_t inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    auto colon = local.rfind(':');
    unsigned port = 0;
    if (colon == std::string::npos ||
        std::from_chars(local.data() + colon + 1, local.data() + local.size(), port, 16).ec !=
            std::errc{})
      continue;
    // Inode 0 belongs to no process (a connection in TIME_WAIT, for one).
    if (inode != 0) sockets[inode] = {protocol, static_cast<uint16_t>(port)};
  }
}

// Socket inodes come from the fd links ("socket:[12345]"); their ports from this network
// namespace's tables, the namespace in which the hub is about to listen.
class LinuxProcessTable final : public ProcessTable {
 public:
  LinuxProcessTable() {
    for (const char* name : {"tcp", "tcp6"})
      add_sockets(std::string("/proc/net/") + name, SocketProtocol::tcp, socket_by_inode_);
    for (const char* name : {"udp", "udp6"})
      add_sockets(std::string("/proc/net/") + name, SocketProtocol::udp, socket_by_inode_);
  }

  std::vector<int> process_ids() override {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      int pid = 0;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (ec == std::errc{} && end == name.data() + name.size()) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  int own_process_id() override { return static_cast<int>(::getpid()); }

  std::vector<LocalSocket> local_sockets(int pid) override {
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir) throw_process_error(errno, pid, "list the sockets of");
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<LocalSocket> sockets;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[64];
      ssize_t length = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
      if (length < 0) {
        if (errno == ENOENT) continue;  // that descriptor was closed meanwhile
        throw_process_error(errno, pid, "list the sockets of");
      }
      std::string_view link(target, static_cast<size_t>(length));
      if (!link.starts_with("socket:[")) continue;
      ino_t inode = 0;
      std::from_chars(link.data() + 8, link.data() + link.size(), inode);
      if (auto found = socket_by_inode_.find(inode); found != socket_by_inode_.end())
        sockets.push_back(found->second);
    }
    return sockets;
  }

  void kill(int pid) override {
    if (::kill(pid, SIGKILL) != 0) throw_process_error(errno, pid, "end");
  }

  bool wait_until_gone(int pid, std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_ended(pid)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  // Gone from /proc, or a zombie: an ended process has closed its descriptors (and so its
  // sockets) before its parent reaps it.
  static bool has_ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t name_end = text.rfind(')');  // the command name may hold anything
    if (name_end == std::string::npos || name_end + 2 >= text.size()) return false;
    const char state = text[name_end + 2];
    return state == 'Z' || state == 'X';
  }

  std::unordered_map<ino_t, LocalSocket> socket_by_inode_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      throw_errno(errno, "cannot read program output");
    }
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno(errno, "cannot wait for process " + std::to_string(pid));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The stop handler's pipe: the handler may only write, the waiting thread reads.
int stop_pipe[2] = {-1, -1};
struct sigaction previous_int_action, previous_term_action;

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

std::filesystem::path executable_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) throw_errno(errno, "cannot read the host name");
  return name;
}

std::vector<std::string> resolve_ipv4(const std::string& name) {
  // gethostbyname2_r keeps the order of the hosts file and of the DNS answer; getaddrinfo
  // would re-sort the list by its address-selection rules and change which one is last.
  hostent entry{};
  hostent* found = nullptr;
  std::vector<char> buffer(4096);
  int error = 0;
  while (::gethostbyname2_r(name.c_str(), AF_INET, &entry, buffer.data(), buffer.size(), &found,
                            &error) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!found || !found->h_addr_list[0])
    throw std::runtime_error("cannot resolve host name '" + name +
                             "': " + (found ? "no IPv4 address" : ::hstrerror(error)));
  std::vector<std::string> addresses;
  for (char** at = found->h_addr_list; *at; ++at) {
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, *at, text, sizeof text)) addresses.push_back(text);
  }
  return addresses;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void leave_system_folder() {
  // Linux starts a program in the folder it is asked to, elevated or not.
}

void hold_own_console_window() {
  // A terminal window outlives the programs run in it.
}

void use_utf8_console() {
  // A Linux terminal shows the bytes it is given; the hub writes UTF-8.
}

UniqueFile open_file(const std::filesystem::path& path, const char* mode) {
  return UniqueFile(std::fopen(path.c_str(), mode));
}

std::string local_time_text(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

void restrict_to_owner(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

bool only_owner_can_access(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  return (fs::status(file).permissions() & fs::perms::all) ==
         (fs::perms::owner_read | fs::perms::owner_write);
}

void set_env_if_unset(const std::string& key, const std::string& value) {
  if (::setenv(key.c_str(), value.c_str(), 0) != 0)
    throw_errno(errno, "cannot set environment variable " + key);
}

std::unique_ptr<ProcessTable> open_process_table() { return std::make_unique<LinuxProcessTable>(); }

ProgramRun run_program(const std::vector<std::string>& argv, bool capture_stdout) {
  if (argv.empty()) throw std::invalid_argument("run_program needs a program name");
  UniqueFd read_end, write_end;
  SpawnActions actions;
  if (capture_stdout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "cannot create a pipe");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  }
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), actions.get(), nullptr, args.data(), environ);
  write_end.reset();
  if (rc == ENOENT) return ProgramRun{false, 0, {}};
  if (rc != 0) throw_errno(rc, "cannot start " + argv[0]);
  ProgramRun run;
  if (capture_stdout) run.output = read_all(read_end.get());
  run.exit_status = wait_for(pid);
  return run;
}

void open_browser(const std::string& url) {
  SpawnActions actions;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  // A session of its own, so that Ctrl+C in the hub's console does not reach the browser.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> argv{"xdg-open", url};
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "xdg-open", actions.get(), &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return;  // no opener on this machine: the page can still be opened by hand
  // Reaped in the background so that no zombie is left, without holding up the start.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

StopRequests::StopRequests() {
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) throw_errno(errno, "cannot create a pipe");
  // A full pipe already holds a request; the handler must never block on it.
  ::fcntl(stop_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previous_int_action);
  ::sigaction(SIGTERM, &action, &previous_term_action);
}

StopRequests::~StopRequests() {
  ::sigaction(SIGINT, &previous_int_action, nullptr);
  ::sigaction(SIGTERM, &previous_term_action, nullptr);
  for (int& fd : stop_pipe) {
    ::close(fd);
    fd = -1;
  }
}

void StopRequests::wait() {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(stop_pipe[0], &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    throw_errno(n < 0 ? errno : EPIPE, "cannot wait for a stop request");
  }
}

void return_large_blocks_to_the_system(std::size_t bytes) {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

std::size_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace quillet::platform
