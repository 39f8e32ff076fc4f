#pragma once
// Lets concurrent requests share one store read without serving anything stale: a caller
// is served by the next read that starts after it asked, and every caller that asked
// meanwhile gets that same read's result. Reads run one at a time on a thread of their
// own, so waiting callers hold no thread at all, and results come in the order the reads
// ran: a later result never shows an older state than an earlier one.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {

template <typename Result>
class SharedRead {
 public:
  /// Called with the result; a read that threw gives Result{}.
  using Done = std::function<void(const Result&)>;

  explicit SharedRead(std::function<Result()> read)
      : read_(std::move(read)), reader_([this] { run(); }) {}

  /// Serves every caller that is still waiting, then ends the reader thread.
  ~SharedRead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    reader_.join();
  }

  SharedRead(const SharedRead&) = delete;
  SharedRead& operator=(const SharedRead&) = delete;

  /// Queues `done` for the next read; it is called on the reader thread.
  void get_async(Done done) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(done));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, and nobody is left to serve
      std::vector<Done> served;
      served.swap(waiting_);  // whoever asks from now on waits for the next read
      lock.unlock();
      Result result{};
      try {
        result = read_();
      } catch (...) {
        result = Result{};
      }
      for (auto& done : served) done(result);
      lock.lock();
    }
  }

  std::function<Result()> read_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Done> waiting_;
  bool stopping_ = false;
  std::thread reader_;  // last: starts once everything it uses exists
};

}  // namespace quillet
