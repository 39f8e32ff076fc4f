// status_bench [seconds per run] [rounds]: what recording the EAs' connection status costs
// the receiver endpoints. Two servers in this one process share the snapshots, the refresh
// loop and a seeded working directory; the terminal routes of one record every reply, the
// other's record nothing. wrk drives each in turn (ABBA order per round pair, so a change
// in the machine's load hits both). Per run: requests per second, and the process's CPU
// time per request (less moved by other work on the machine). Figures are medians over the
// rounds; ratios are with / without, per round. Needs wrk.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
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
constexpr int connections = 64;

struct Target {
  const char* name;
  std::string path;
};

struct Run {
  double rps = 0;
  double cpu_us_per_request = 0;
};

struct Runs {
  std::vector<Run> with, without;
};

// Cores for the servers and for wrk, as the headline benchmark splits them.
struct CorePlan {
  unsigned server_cores;
  std::string wrk_cores;  // empty: wrk shares the cores
  unsigned wrk_threads;
};

CorePlan core_plan() {
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  const unsigned server = std::min(n, 8u);
  if (n - server >= 2)
    return {server, std::to_string(server) + "-" + std::to_string(n - 1), n - server};
  return {server, "", std::max(1u, n / 2)};
}

void pin_this_process(unsigned cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned c = 0; c < cores; ++c) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);  // the servers' threads inherit it
}

void seed(const DataDir& dir) {
  ensure_schema(dir);
  add_master_account(dir, "Bench Master", 5550001, "s3cret-Pass");
  for (int i = 0; i < slave_count; ++i)
    add_slave_account(dir, "Slave " + std::to_string(i), first_slave + i, "2000-01-01",
                      "2099-12-31", i % 10 != 8);
  std::string trades;
  for (int t = 0; t < 50; ++t)
    trades += (t ? "|" : "") + std::to_string(100000001 + t) + ",EURUSD,0.01,buy";
  add_order_details(dir, trades);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Run run_wrk(const CorePlan& plan, std::uint16_t port, const std::string& path, int seconds) {
  std::string cmd = plan.wrk_cores.empty() ? "" : "taskset -c " + plan.wrk_cores + " ";
  cmd += "wrk -t" + std::to_string(plan.wrk_threads) + " -c" + std::to_string(connections) + " -d" +
         std::to_string(seconds) + "s http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  const double cpu_before = cpu_seconds();
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(cmd.c_str(), "r"), pclose);
  if (!out) throw std::runtime_error("cannot run wrk");
  char line[512];
  double rps = -1;
  long requests = 0;
  bool errors = false;
  while (std::fgets(line, sizeof line, out.get())) {
    std::sscanf(line, "Requests/sec: %lf", &rps);
    std::sscanf(line, " %ld requests in", &requests);
    errors |= std::string(line).find("Non-2xx") != std::string::npos ||
              std::string(line).find("Socket errors") != std::string::npos;
  }
  out.reset();
  if (rps < 0 || requests <= 0) throw std::runtime_error("wrk printed no rate (is it installed?)");
  if (errors) std::fprintf(stderr, "warning: wrk saw errors on %s\n", path.c_str());
  return {rps, (cpu_seconds() - cpu_before) * 1e6 / requests};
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
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 2;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  const CorePlan plan = core_plan();
  pin_this_process(plan.server_cores);

  const auto root =
      std::filesystem::temp_directory_path() / ("status_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(root / "static");
  const DataDir dir{root};
  seed(dir);
  auto live = LiveState::at_start(dir);
  RefreshLoop refresh(refresh_steps(*live, dir, [] { return std::chrono::system_clock::now(); }));
  refresh.start();
  ConnectionStatus status([] { return std::chrono::system_clock::now(); });

  Pipeline recording(root / "static"), silent(root / "static");
  recording.add_routes(terminal_routes(*live, dir, &status));
  silent.add_routes(terminal_routes(*live, dir, nullptr));
  ServerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  Server with_server(options, recording, {}), without_server(options, silent, {});
  with_server.start();
  without_server.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first refresh cycle

  const std::vector<Target> targets = {
      {"GET /api-master-orders (admitted)",
       "/api-master-orders?slave_number=" + std::to_string(first_slave)},
      {"GET /api-master-orders (not admitted)", "/api-master-orders?slave_number=12345"},
      {"GET /api-slave-account (records nothing)", "/api-slave-account"},
  };
  std::vector<Runs> runs(targets.size());
  for (size_t t = 0; t < targets.size(); ++t) {
    run_wrk(plan, with_server.port(), targets[t].path, 1);  // warm-up of both
    run_wrk(plan, without_server.port(), targets[t].path, 1);
    for (int round = 0; round < rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool with = (turn == 0) == (round % 2 == 0);
        const auto port = with ? with_server.port() : without_server.port();
        (with ? runs[t].with : runs[t].without)
            .push_back(run_wrk(plan, port, targets[t].path, seconds));
      }
    }
  }
  with_server.stop();
  without_server.stop();
  refresh.stop();

  std::printf("\nConnection status: the receiver endpoints with and without the recording\n");
  std::printf(
      "  servers on cores 0-%u (%u I/O threads each, one serving at a time); wrk: %u "
      "threads%s%s, %d connections, %d s runs, %d rounds\n",
      plan.server_cores - 1, plan.server_cores, plan.wrk_threads,
      plan.wrk_cores.empty() ? "" : " on cores ", plan.wrk_cores.c_str(), connections, seconds,
      rounds);
  std::printf("  %-40s %11s %11s %7s %9s %9s %7s\n", "endpoint", "with r/s", "without", "ratio",
              "with CPU", "without", "ratio");
  for (size_t t = 0; t < targets.size(); ++t) {
    const Runs& r = runs[t];
    std::vector<double> rps_with, rps_without, cpu_with, cpu_without, rps_ratio, cpu_ratio;
    for (size_t i = 0; i < r.with.size(); ++i) {
      rps_with.push_back(r.with[i].rps);
      rps_without.push_back(r.without[i].rps);
      cpu_with.push_back(r.with[i].cpu_us_per_request);
      cpu_without.push_back(r.without[i].cpu_us_per_request);
      rps_ratio.push_back(r.with[i].rps / r.without[i].rps);
      cpu_ratio.push_back(r.with[i].cpu_us_per_request / r.without[i].cpu_us_per_request);
    }
    std::printf("  %-40s %11.0f %11.0f %7.3f %6.1f us %6.1f us %7.3f\n", targets[t].name,
                median(rps_with), median(rps_without), median(rps_ratio), median(cpu_with),
                median(cpu_without), median(cpu_ratio));
    std::printf("  %-40s per-round ratios: r/s %.3f-%.3f, CPU %.3f-%.3f\n", "",
                *std::min_element(rps_ratio.begin(), rps_ratio.end()),
                *std::max_element(rps_ratio.begin(), rps_ratio.end()),
                *std::min_element(cpu_ratio.begin(), cpu_ratio.end()),
                *std::max_element(cpu_ratio.begin(), cpu_ratio.end()));
  }
  std::printf(
      "  the recording alone: %.0f ns per call on one thread, %.0f ns with %u threads "
      "recording at once\n",
      recording_ns(1), recording_ns(plan.server_cores), plan.server_cores);
  std::printf("  receivers remembered at the end: %zu\n", status.receivers().size());
  std::filesystem::remove_all(root);
  return 0;
}
