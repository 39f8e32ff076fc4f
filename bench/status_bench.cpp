// status_bench [seconds per round] [rounds]: what recording the EAs' connection status
// costs the receiver endpoints. Two servers in this one process share the snapshots, the
// refresh loop and a seeded working directory; the terminal routes of one record every
// reply, the other's record nothing. Each round, two wrk processes load both servers at the
// same time with the same threads and connections, so whatever else the machine does hits
// both alike. Per round and server: the rate, and the CPU time its own threads spent per
// request (from /proc/self/task/*/schedstat), which moves less with the machine's other
// work. Figures are medians over the rounds; ratios are with / without. Needs wrk.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/server.h"
#include "store/master_store.h"
#include "store/schema.h"
#include "store/slave_store.h"
#include "store/trade_store.h"
#include "terminal/terminal_routes.h"

namespace {

using namespace quillet;

constexpr int slave_count = 100;
constexpr std::int64_t first_slave = 70000001;
constexpr int connections = 32;  // per server

struct Target {
  const char* name;
  std::string path;
};

// Cores for the servers and for wrk, as the headline benchmark splits them; each of the
// two wrk processes gets half of wrk's cores' worth of threads.
struct CorePlan {
  unsigned server_cores;
  std::string wrk_cores;  // empty: wrk shares the cores
  unsigned wrk_threads;   // per wrk process
};

CorePlan core_plan() {
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  const unsigned server = std::min(n, 8u);
  if (n - server >= 2)
    return {server, std::to_string(server) + "-" + std::to_string(n - 1),
            std::max(1u, (n - server) / 2)};
  return {server, "", std::max(1u, n / 4)};
}

void pin_this_process(unsigned cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned c = 0; c < cores; ++c) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);  // the servers' threads inherit it
}

// 100 slave accounts (90 switched on), the master, 50 open trades.
void seed(const DataDir& dir) {
  ensure_schema(dir);
  add_master_account(dir, "Bench Master", 5550001, "s3cret-Pass");
  for (int i = 0; i < slave_count; ++i)
    add_slave_account(dir, "Slave " + std::to_string(i), first_slave + i, "2000-01-01",
                      "2099-12-31", i % 10 != 8);
  std::string trades;
  for (int t = 0; t < 50; ++t) {
    if (t > 0) trades += '|';
    trades += std::to_string(100000001 + t) + ",EURUSD,0.01,buy";
  }
  add_order_details(dir, trades);
}

// The threads of this process, by id.
std::set<int> thread_ids() {
  std::set<int> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(std::stoi(entry.path().filename().string()));
  return ids;
}

std::set<int> started_since(const std::set<int>& before) {
  std::set<int> now = thread_ids(), started;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                      std::inserter(started, started.end()));
  return started;
}

// Nanoseconds the threads `ids` have run on a CPU.
double cpu_ns(const std::set<int>& ids) {
  double total = 0;
  for (int id : ids) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/schedstat");
    double ns = 0;
    if (stat >> ns) total += ns;
  }
  return total;
}

using Pipe = std::unique_ptr<FILE, int (*)(FILE*)>;

Pipe start_wrk(const CorePlan& plan, std::uint16_t port, const std::string& path, int seconds) {
  std::string cmd = plan.wrk_cores.empty() ? "" : "taskset -c " + plan.wrk_cores + " ";
  cmd += "wrk -t" + std::to_string(plan.wrk_threads) + " -c" + std::to_string(connections) + " -d" +
         std::to_string(seconds) + "s http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  Pipe out(popen(cmd.c_str(), "r"), pclose);
  if (!out) throw std::runtime_error("cannot run wrk");
  return out;
}

struct Load {
  double rps = -1;
  double requests = 0;
};

// wrk's report; warns when wrk saw failed replies.
Load load_of(Pipe out, const std::string& path) {
  char line[512];
  Load load;
  bool errors = false;
  while (std::fgets(line, sizeof line, out.get())) {
    std::sscanf(line, "Requests/sec: %lf", &load.rps);
    std::sscanf(line, " %lf requests in", &load.requests);
    errors |= std::string(line).find("Non-2xx") != std::string::npos ||
              std::string(line).find("Socket errors") != std::string::npos;
  }
  if (load.rps < 0 || load.requests <= 0)
    throw std::runtime_error("wrk printed no rate (is it installed?)");
  if (errors) std::fprintf(stderr, "warning: wrk saw errors on %s\n", path.c_str());
  return load;
}

// One server under test: its port and the threads that serve it.
struct Side {
  std::uint16_t port;
  std::set<int> threads;
};

struct Round {
  double rps;
  double cpu_us_per_request;
};

// Both servers under the same load at once: {with, without}.
std::pair<Round, Round> side_by_side(const CorePlan& plan, const Side& with, const Side& without,
                                     const std::string& path, int seconds) {
  const double with_cpu = cpu_ns(with.threads), without_cpu = cpu_ns(without.threads);
  Pipe with_wrk = start_wrk(plan, with.port, path, seconds);
  Pipe without_wrk = start_wrk(plan, without.port, path, seconds);
  const Load with_load = load_of(std::move(with_wrk), path);
  const Load without_load = load_of(std::move(without_wrk), path);
  return {
      {with_load.rps, (cpu_ns(with.threads) - with_cpu) / 1e3 / with_load.requests},
      {without_load.rps, (cpu_ns(without.threads) - without_cpu) / 1e3 / without_load.requests}};
}

// The recording alone: nanoseconds per call while `threads` threads record the same
// number at once (the worst case for the table's lock).
double recording_ns(unsigned threads) {
  ConnectionStatus status([] { return std::chrono::system_clock::now(); });
  constexpr int calls = 500000;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&status] {
      for (int i = 0; i < calls; ++i)
        status.receiver_asked(first_slave, ReceiverAnswer::trades, true);
    });
  for (auto& w : workers) w.join();
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / calls;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  const CorePlan plan = core_plan();
  pin_this_process(plan.server_cores);

  const auto root =
      std::filesystem::temp_directory_path() / ("status_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(root / "static");
  const DataDir dir{root};
  seed(dir);
  auto live = LiveState::at_start(dir);
  const Clock clock = [] { return std::chrono::system_clock::now(); };
  RefreshLoop refresh(refresh_steps(*live, dir, clock), refresh_wake(*live, clock));
  refresh.start();
  ConnectionStatus status(clock);

  ServerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  // Each server's threads (its I/O threads, its pool and the routes' trades reader) are
  // the ones that appear while it is built and started.
  std::set<int> before = thread_ids();
  Pipeline recording(root / "static");
  recording.add_routes(terminal_routes(*live, dir, clock, &status));
  Server with_server(options, recording, {});
  with_server.start();
  const std::set<int> with_threads = started_since(before);
  before = thread_ids();
  Pipeline silent(root / "static");
  silent.add_routes(terminal_routes(*live, dir, clock, nullptr));
  Server without_server(options, silent, {});
  without_server.start();
  const Side with{with_server.port(), with_threads};
  const Side without{without_server.port(), started_since(before)};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first refresh cycle

  const std::vector<Target> targets = {
      {"GET /api-master-orders (admitted)",
       "/api-master-orders?slave_number=" + std::to_string(first_slave)},
      {"GET /api-master-orders (not admitted)", "/api-master-orders?slave_number=12345"},
      {"GET /api-slave-account (records nothing)", "/api-slave-account"},
  };
  std::printf("\nConnection status: the receiver endpoints with and without the recording\n");
  std::printf(
      "  both servers on cores 0-%u (%u I/O threads each), loaded at the same time; "
      "per server one wrk with %u threads%s%s and %d connections; %d rounds of %d s\n",
      plan.server_cores - 1, plan.server_cores, plan.wrk_threads,
      plan.wrk_cores.empty() ? "" : " on cores ", plan.wrk_cores.c_str(), connections, rounds,
      seconds);
  std::printf("  %-40s %9s %9s %6s %11s   %9s %9s %6s %11s\n", "endpoint", "with r/s", "without",
              "ratio", "(rounds)", "with CPU", "without", "ratio", "(rounds)");
  for (const Target& target : targets) {
    side_by_side(plan, with, without, target.path, 1);  // warm-up
    std::vector<double> rps_with, rps_without, rps_ratio, cpu_with, cpu_without, cpu_ratio;
    for (int round = 0; round < rounds; ++round) {
      const auto [w, wo] = side_by_side(plan, with, without, target.path, seconds);
      rps_with.push_back(w.rps);
      rps_without.push_back(wo.rps);
      rps_ratio.push_back(w.rps / wo.rps);
      cpu_with.push_back(w.cpu_us_per_request);
      cpu_without.push_back(wo.cpu_us_per_request);
      cpu_ratio.push_back(w.cpu_us_per_request / wo.cpu_us_per_request);
    }
    const auto range = [](const std::vector<double>& v) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f-%.2f", *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
      return std::string(text);
    };
    std::printf("  %-40s %9.0f %9.0f %6.3f %11s   %6.1f us %6.1f us %6.3f %11s\n", target.name,
                median(rps_with), median(rps_without), median(rps_ratio), range(rps_ratio).c_str(),
                median(cpu_with), median(cpu_without), median(cpu_ratio), range(cpu_ratio).c_str());
    std::fflush(stdout);
  }
  with_server.stop();
  without_server.stop();
  refresh.stop();
  std::printf(
      "  the recording alone: %.0f ns per call on one thread, %.0f ns with %u threads "
      "recording at once\n",
      recording_ns(1), recording_ns(plan.server_cores), plan.server_cores);
  std::printf("  receivers remembered at the end: %zu\n", status.receivers().size());
  std::filesystem::remove_all(root);
  return 0;
}
