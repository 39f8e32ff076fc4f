#include "platform/port_clearing.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/log.h"

namespace quillet {
namespace {

using platform::LocalSocket;
using platform::SocketProtocol;

enum class Fault {
  none,
  gone_when_listed,
  denied_when_listed,
  gone_when_ended,
  denied_when_ended,
  stays_after_end
};

LocalSocket tcp(uint16_t port) { return {SocketProtocol::tcp, port}; }
LocalSocket udp(uint16_t port) { return {SocketProtocol::udp, port}; }

struct FakeProcess {
  int pid;
  std::vector<LocalSocket> sockets;
  Fault fault = Fault::none;
};

constexpr int hub_pid = 4;

class FakeProcessTable : public platform::ProcessTable {
 public:
  explicit FakeProcessTable(std::vector<FakeProcess> processes)
      : processes_(std::move(processes)) {}
  std::vector<int> process_ids() override {
    std::vector<int> pids;
    for (const auto& p : processes_) pids.push_back(p.pid);
    return pids;
  }
  int own_process_id() override { return hub_pid; }
  std::vector<LocalSocket> local_sockets(int pid) override {
    const auto& p = find(pid);
    if (p.fault == Fault::gone_when_listed) throw platform::ProcessGone("gone");
    if (p.fault == Fault::denied_when_listed) throw platform::ProcessAccessDenied("denied");
    return p.sockets;
  }
  void kill(int pid) override {
    const auto& p = find(pid);
    if (p.fault == Fault::gone_when_ended) throw platform::ProcessGone("gone");
    if (p.fault == Fault::denied_when_ended) throw platform::ProcessAccessDenied("denied");
    killed.push_back(pid);
  }
  bool wait_until_gone(int pid, std::chrono::milliseconds limit) override {
    waited.push_back(pid);
    waited_for = limit;
    return find(pid).fault != Fault::stays_after_end;
  }
  std::vector<int> killed;
  std::vector<int> waited;
  std::chrono::milliseconds waited_for{0};

 private:
  const FakeProcess& find(int pid) const {
    for (const auto& p : processes_)
      if (p.pid == pid) return p;
    throw std::logic_error("unknown pid");
  }
  std::vector<FakeProcess> processes_;
};

struct ClearingCase {
  const char* name;
  std::vector<FakeProcess> processes;
  bool result;
  std::vector<int> killed;
  std::vector<std::string> lines;
};

TEST(KillProcessOnPort, EndsTheFirstTcpHolderThatCanBeEndedAndWaitsForIt) {
  const std::vector<ClearingCase> cases = {
      {"only the lower pid of two holders",
       {{5, {tcp(80)}}, {9, {tcp(443), tcp(80)}}},
       true,
       {5},
       {"Killing process on port 80 (PID: 5)"}},
      {"a holder among other sockets",
       {{3, {tcp(8080)}}, {7, {udp(53), tcp(80), tcp(5000)}}},
       true,
       {7},
       {"Killing process on port 80 (PID: 7)"}},
      {"nobody holds the port", {{3, {tcp(8080)}}, {7, {tcp(443)}}}, false, {}, {}},
      {"a UDP socket on the port does not count",
       {{3, {udp(80)}}, {7, {udp(80), tcp(80)}}},
       true,
       {7},
       {"Killing process on port 80 (PID: 7)"}},
      {"UDP holders only: nobody is ended", {{3, {udp(80)}}, {6, {udp(80)}}}, false, {}, {}},
      {"pid 0 and the hub itself are never ended",
       {{0, {tcp(80)}}, {hub_pid, {tcp(80)}}, {8, {tcp(80)}}},
       true,
       {8},
       {"Killing process on port 80 (PID: 8)"}},
      {"denied when ended: line stays, next one ended",
       {{5, {tcp(80)}, Fault::denied_when_ended}, {9, {tcp(80)}}},
       true,
       {9},
       {"Killing process on port 80 (PID: 5)", "Killing process on port 80 (PID: 9)"}},
      {"gone when ended: line stays, next one ended",
       {{5, {tcp(80)}, Fault::gone_when_ended}, {9, {tcp(80)}}},
       true,
       {9},
       {"Killing process on port 80 (PID: 5)", "Killing process on port 80 (PID: 9)"}},
      {"sockets hidden or gone: passed over without a line",
       {{2, {tcp(80)}, Fault::denied_when_listed},
        {3, {tcp(80)}, Fault::gone_when_listed},
        {6, {tcp(80)}}},
       true,
       {6},
       {"Killing process on port 80 (PID: 6)"}},
      {"the only holder cannot be ended",
       {{5, {tcp(80)}, Fault::denied_when_ended}},
       false,
       {},
       {"Killing process on port 80 (PID: 5)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessTable table(c.processes);
    LogCapture log;
    EXPECT_EQ(kill_process_on_port(80, table), c.result);
    EXPECT_EQ(table.killed, c.killed);
    EXPECT_EQ(table.waited, c.killed);  // the ended one, and only it, is waited for
    EXPECT_EQ(log.plain_lines(), c.lines);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(KillProcessOnPort, AHolderThatDoesNotGoIsReportedAfterTheWait) {
  FakeProcessTable table({{5, {tcp(80)}, Fault::stays_after_end}, {9, {tcp(80)}}});
  LogCapture log;
  EXPECT_TRUE(kill_process_on_port(80, table));
  EXPECT_EQ(table.killed, std::vector<int>{5});
  EXPECT_EQ(table.waited_for, port_release_wait);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "WARNING:root:process 5 was ended but has not gone after 5 s"});
}

TEST(KillProcessOnPort, OtherFailuresAreNotPassedOver) {
  class BrokenTable : public FakeProcessTable {
   public:
    BrokenTable() : FakeProcessTable(std::vector<FakeProcess>{{5, {tcp(80)}}}) {}
    std::vector<LocalSocket> local_sockets(int) override {
      throw std::runtime_error("table unreadable");
    }
  } table;
  LogCapture log;
  EXPECT_THROW(kill_process_on_port(80, table), std::runtime_error);
}

}  // namespace
}  // namespace quillet
