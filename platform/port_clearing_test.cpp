#include "platform/port_clearing.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/log.h"

namespace quillet {
namespace {

enum class Fault { none, gone_when_listed, denied_when_listed, gone_when_ended, denied_when_ended };

struct FakeProcess {
  int pid;
  std::vector<uint16_t> ports;
  Fault fault = Fault::none;
};

class FakeProcessTable : public platform::ProcessTable {
 public:
  explicit FakeProcessTable(std::vector<FakeProcess> processes)
      : processes_(std::move(processes)) {}
  std::vector<int> process_ids() override {
    std::vector<int> pids;
    for (const auto& p : processes_) pids.push_back(p.pid);
    return pids;
  }
  std::vector<uint16_t> local_ports(int pid) override {
    const auto& p = find(pid);
    if (p.fault == Fault::gone_when_listed) throw platform::ProcessGone("gone");
    if (p.fault == Fault::denied_when_listed) throw platform::ProcessAccessDenied("denied");
    return p.ports;
  }
  void kill(int pid) override {
    const auto& p = find(pid);
    if (p.fault == Fault::gone_when_ended) throw platform::ProcessGone("gone");
    if (p.fault == Fault::denied_when_ended) throw platform::ProcessAccessDenied("denied");
    killed.push_back(pid);
  }
  std::vector<int> killed;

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

TEST(KillProcessOnPort, EndsTheFirstHolderThatCanBeEnded) {
  const std::vector<ClearingCase> cases = {
      {"only the lower pid of two holders",
       {{5, {80}}, {9, {443, 80}}},
       true,
       {5},
       {"Killing process on port 80 (PID: 5)"}},
      {"a holder among other sockets",
       {{3, {8080}}, {7, {53, 80, 5000}}},
       true,
       {7},
       {"Killing process on port 80 (PID: 7)"}},
      {"nobody holds the port", {{3, {8080}}, {7, {443}}}, false, {}, {}},
      {"denied when ended: line stays, next one ended",
       {{5, {80}, Fault::denied_when_ended}, {9, {80}}},
       true,
       {9},
       {"Killing process on port 80 (PID: 5)", "Killing process on port 80 (PID: 9)"}},
      {"gone when ended: line stays, next one ended",
       {{5, {80}, Fault::gone_when_ended}, {9, {80}}},
       true,
       {9},
       {"Killing process on port 80 (PID: 5)", "Killing process on port 80 (PID: 9)"}},
      {"sockets hidden or gone: passed over without a line",
       {{2, {80}, Fault::denied_when_listed}, {4, {80}, Fault::gone_when_listed}, {6, {80}}},
       true,
       {6},
       {"Killing process on port 80 (PID: 6)"}},
      {"the only holder cannot be ended",
       {{5, {80}, Fault::denied_when_ended}},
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
    EXPECT_EQ(log.plain_lines(), c.lines);
  }
}

TEST(KillProcessOnPort, OtherFailuresAreNotPassedOver) {
  class BrokenTable : public FakeProcessTable {
   public:
    BrokenTable() : FakeProcessTable(std::vector<FakeProcess>{{5, {80}}}) {}
    std::vector<uint16_t> local_ports(int) override {
      throw std::runtime_error("table unreadable");
    }
  } table;
  EXPECT_THROW(kill_process_on_port(80, table), std::runtime_error);
}

}  // namespace
}  // namespace quillet
