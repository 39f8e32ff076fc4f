#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/folder_watch.h"

namespace quillet::platform {
namespace {

// Every way a file's bytes or metadata can change: the kernel queues the event inside the
// writer's own system call, so a change that completed has always been queued. (A write
// through a shared mapping is the one way around this; SQLite never writes that way.)
constexpr std::uint32_t file_events = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Names coming and going in the folder: a journal or a -wal file beside a database, a
// file deleted, created or renamed over another.
constexpr std::uint32_t folder_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyWatch final : public ChangeSignal {
 public:
  InotifyWatch(int inotify, int poke, std::filesystem::path folder, std::vector<std::string> names)
      : inotify_(inotify), poke_(poke), folder_(std::move(folder)), names_(std::move(names)) {}

  ~InotifyWatch() override {
    ::close(inotify_);
    ::close(poke_);
  }

  bool start() {
    folder_watch_ = ::inotify_add_watch(inotify_, folder_.c_str(), folder_events | IN_ONLYDIR);
    if (folder_watch_ < 0) return false;
    watch_files();
    return true;
  }

  std::uint64_t generation() override {
    int queued = 0;
    if (::ioctl(inotify_, FIONREAD, &queued) == 0 && queued == 0 && !lost_) return generation_;
    return drain();
  }

  void wait_beyond(std::uint64_t seen, std::chrono::milliseconds timeout) override {
    // Pokes from earlier drains are cleared first; one that comes after is seen by the
    // check below (it moved the number) or wakes the poll.
    std::uint64_t pokes;
    [[maybe_unused]] auto cleared = ::read(poke_, &pokes, sizeof pokes);
    if (interrupted_ || generation() != seen) return;
    pollfd fds[] = {{inotify_, POLLIN, 0}, {poke_, POLLIN, 0}};
    const auto ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
        std::max<std::chrono::milliseconds::rep>(timeout.count(), 0), 24 * 3600 * 1000));
    ::poll(fds, 2, ms);
  }

  void interrupt() override {
    interrupted_ = true;
    poke();
  }

 private:
  // The folder's own watch stays for the watch's life; a file's watch follows the file, so a
  // file created, or renamed in, at a watched name gets a watch of its own.
  void watch_files() {
    for (const auto& name : names_)
      ::inotify_add_watch(inotify_, (folder_ / name).c_str(), file_events);
  }

  // Reads every queued event. The number moves before the read, so that a caller who finds
  // the queue empty once it has been read also finds the number moved, and again after the
  // new files' watches are in place, so that a look taken before them is not trusted.
  std::uint64_t drain() {
    std::lock_guard lock(mutex_);
    ++generation_;
    bool renamed_in = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const auto got = ::read(inotify_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & (IN_CREATE | IN_MOVED_TO | IN_Q_OVERFLOW)) renamed_in = true;
        // The folder itself went away: nothing it holds can be watched from now on.
        if (event->wd == folder_watch_ &&
            (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)))
          lost_ = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (renamed_in) watch_files();
    ++generation_;
    poke();
    return lost_ ? ++generation_ : generation_.load();
  }

  // Wakes a waiter whose events another caller has read.
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto wrote = ::write(poke_, &one, sizeof one);
  }

  const int inotify_, poke_;
  const std::filesystem::path folder_;
  const std::vector<std::string> names_;
  int folder_watch_ = -1;
  std::mutex mutex_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> lost_{false};
  std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<ChangeSignal> watch_folder(const std::filesystem::path& folder,
                                           std::vector<std::string> names) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return nullptr;
  const int poke = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (poke < 0) {
    ::close(inotify);
    return nullptr;
  }
  auto watch = std::make_unique<InotifyWatch>(inotify, poke, folder, std::move(names));
  if (!watch->start()) return nullptr;
  return watch;
}

}  // namespace quillet::platform
