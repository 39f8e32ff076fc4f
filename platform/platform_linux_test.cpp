#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/log.h"
#include "platform/platform.h"
#include "platform/port_clearing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;

uint16_t bound_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Ports of the child's sockets: a TCP listener, a UDP socket, a connected TCP client, and a
// UDP socket on IPv6 (0 when this system has no IPv6 loopback).
struct ChildPorts {
  uint16_t listener, udp, client, udp6;
};

// Only async-signal-safe calls after fork: the test binary may have threads.
[[noreturn]] void run_socket_child(int report_fd) {
  ChildPorts ports{};
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ::bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
  ::listen(listener, 4);
  ports.listener = bound_port(listener);
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::bind(udp, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
  ports.udp = bound_port(udp);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = loopback;
  to.sin_port = htons(ports.listener);
  ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ports.client = bound_port(client);
  sockaddr_in6 loopback6{};
  loopback6.sin6_family = AF_INET6;
  loopback6.sin6_addr = in6addr_loopback;
  int udp6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (udp6 >= 0 && ::bind(udp6, reinterpret_cast<sockaddr*>(&loopback6), sizeof loopback6) == 0)
    ports.udp6 = bound_port(udp6);
  (void)!::write(report_fd, &ports, sizeof ports);
  for (;;) ::pause();
}

// Shows the real table, but only the one process the test owns, so nothing else is ended.
class OnlyProcess : public ProcessTable {
 public:
  OnlyProcess(ProcessTable& real, int pid) : real_(real), pid_(pid) {}
  std::vector<int> process_ids() override { return {pid_}; }
  int own_process_id() override { return real_.own_process_id(); }
  std::vector<LocalSocket> local_sockets(int pid) override { return real_.local_sockets(pid); }
  void kill(int pid) override { real_.kill(pid); }
  bool wait_until_gone(int pid, std::chrono::milliseconds limit) override {
    return real_.wait_until_gone(pid, limit);
  }

 private:
  ProcessTable& real_;
  int pid_;
};

// Ends and reaps the child whatever the test saw, so a failing test cannot hang or leak it.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(LinuxProcessTable, FindsTheChildsSocketsAndEndsIt) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_socket_child(report[1]);
  ChildGuard guard{child};
  ::close(report[1]);
  ChildPorts ports{};
  ASSERT_EQ(::read(report[0], &ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
  ::close(report[0]);

  auto table = open_process_table();
  const auto pids = table->process_ids();
  EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
  EXPECT_NE(std::find(pids.begin(), pids.end(), child), pids.end());
  EXPECT_EQ(table->own_process_id(), ::getpid());
  std::vector<LocalSocket> expected{{SocketProtocol::tcp, ports.listener},
                                    {SocketProtocol::udp, ports.udp},
                                    {SocketProtocol::tcp, ports.client}};
  if (ports.udp6) expected.push_back({SocketProtocol::udp, ports.udp6});
  EXPECT_THAT(table->local_sockets(child), ::testing::IsSupersetOf(expected));

  // Still running: not gone. Its UDP port is no reason to end it; its TCP listener is.
  EXPECT_FALSE(table->wait_until_gone(child, 50ms));
  OnlyProcess only_child(*table, child);
  LogCapture log;
  EXPECT_FALSE(quillet::kill_process_on_port(ports.udp, only_child));
  EXPECT_TRUE(log.plain_lines().empty());
  const auto before_kill = std::chrono::steady_clock::now();
  EXPECT_TRUE(quillet::kill_process_on_port(ports.listener, only_child));
  EXPECT_EQ(log.plain_lines(),
            std::vector{"Killing process on port " + std::to_string(ports.listener) +
                        " (PID: " + std::to_string(child) + ")"});
  // Ended but not yet reaped (a zombie): gone already, its sockets closed.
  EXPECT_LT(std::chrono::steady_clock::now() - before_kill, 2s);
  EXPECT_TRUE(table->wait_until_gone(child, 0ms));
  int status = 0;
  pid_t waited = 0;
  testing::wait_until([&] { return (waited = ::waitpid(child, &status, WNOHANG)) != 0; });
  ASSERT_EQ(waited, child) << "the child was not ended";
  guard.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // Reaped now: the process is gone for listing and for ending alike.
  EXPECT_THROW(table->local_sockets(child), ProcessGone);
  EXPECT_TRUE(table->wait_until_gone(child, 0ms));
  EXPECT_THROW(table->kill(child), ProcessGone);
}

TEST(RunProgram, PassesArgumentsVerbatimAndCapturesStandardOutput) {
  auto run = run_program({"printf", "%s|", "a b", "$(echo x);y", "", "'q\""}, true);
  EXPECT_TRUE(run.found);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "a b|$(echo x);y||'q\"|");

  auto failing = run_program({"sh", "-c", "printf out; printf err >&2; exit 3"}, true);
  EXPECT_EQ(failing.output, "out");
  EXPECT_EQ(failing.exit_status, 3);

  auto uncaptured = run_program({"true"}, false);
  EXPECT_TRUE(uncaptured.found);
  EXPECT_EQ(uncaptured.output, "");
}

TEST(RunProgram, TellsAMissingProgramApart) {
  auto run = run_program({"quillet-no-such-program", "x"}, true);
  EXPECT_FALSE(run.found);
}

TEST(OpenBrowser, DoesNotWaitLeavesNoZombieAndKeepsTheConsoleClean) {
  testing::TempDir dir;
  const auto mark = dir.path() / "opened";
  {
    std::ofstream script(dir.path() / "xdg-open");
    script
        << "#!/bin/sh\necho noise\necho noise >&2\nsleep 1\n"
           "echo \"$$ $1\" > \"$QUILLET_MARK.tmp\" && mv \"$QUILLET_MARK.tmp\" \"$QUILLET_MARK\"\n";
  }
  std::filesystem::permissions(dir.path() / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  ::setenv("QUILLET_MARK", mark.c_str(), 1);

  // The console is a file for the moment, to see whether the opener writes to it.
  const auto console = dir.path() / "console";
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  const int console_fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(console_fd, 1);
  ::dup2(console_fd, 2);
  const auto started = std::chrono::steady_clock::now();
  open_browser("http://10.1.2.3:80/home");
  const auto took = std::chrono::steady_clock::now() - started;
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {saved_out, saved_err, console_fd}) ::close(fd);
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("QUILLET_MARK");
  EXPECT_LT(took, 500ms);

  testing::wait_until([&] { return std::filesystem::exists(mark); });
  int opener_pid = 0;
  std::string url;
  std::ifstream(mark) >> opener_pid >> url;
  EXPECT_EQ(url, "http://10.1.2.3:80/home");
  ASSERT_GT(opener_pid, 0);
  // A zombie keeps its /proc entry until it is reaped.
  const auto entry = "/proc/" + std::to_string(opener_pid);
  testing::wait_until([&] { return !std::filesystem::exists(entry); });
  EXPECT_FALSE(std::filesystem::exists(entry)) << "opener not reaped";
  EXPECT_EQ(std::filesystem::file_size(console), 0u);
}

TEST(Platform, KnowsTheExecutableFolderAndResolvesNames) {
  EXPECT_TRUE(std::filesystem::exists(executable_dir() / "platform_test"));
  EXPECT_EQ(resolve_ipv4("localhost").front(), "127.0.0.1");
  EXPECT_FALSE(host_name().empty());
  try {
    resolve_ipv4("");
    FAIL() << "expected a resolution error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot resolve host name"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillet::platform
