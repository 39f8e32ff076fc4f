// wait_floor: a thread that wakes every 50 ms and does nothing, as the refresh loop wakes
// between its looks at the files. What it costs is the floor under the idle hub's CPU on
// this machine; terminal_bench measures it next to the hub. Runs until it is killed.
#include <chrono>
#include <condition_variable>
#include <mutex>

int main() {
  std::mutex mutex;
  std::condition_variable never_notified;
  std::unique_lock lock(mutex);
  for (;;) never_notified.wait_for(lock, std::chrono::milliseconds(50));
}
