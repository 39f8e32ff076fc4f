#pragma once
// Lets concurrent requests share one store read without serving anything stale: a caller
// either starts a read or waits for the next one that starts after it arrived, and gets
// that read's result.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace quillet {

template <typename T>
class SharedRead {
 public:
  explicit SharedRead(std::function<T()> read) : read_(std::move(read)) {}

  /// The result of a read that started after this call began. Blocks; rethrows the
  /// read's failure to the callers that waited for it.
  std::shared_ptr<const T> get() {
    std::unique_lock lock(mutex_);
    const std::uint64_t needed = started_ + 1;
    while (finished_ < needed) {
      if (running_) {
        done_.wait(lock);
        continue;
      }
      running_ = true;
      const std::uint64_t mine = ++started_;
      lock.unlock();
      Outcome outcome;
      try {
        outcome.value = std::make_shared<const T>(read_());
      } catch (...) {
        outcome.failure = std::current_exception();
      }
      lock.lock();
      latest_ = std::move(outcome);
      finished_ = mine;
      running_ = false;
      done_.notify_all();
    }
    // A later caller always needs a later read, so this result is never served stale.
    Outcome result = latest_;
    lock.unlock();
    if (result.failure) std::rethrow_exception(result.failure);
    return result.value;
  }

 private:
  struct Outcome {
    std::shared_ptr<const T> value;
    std::exception_ptr failure;
  };
  std::function<T()> read_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t started_ = 0;
  std::uint64_t finished_ = 0;
  bool running_ = false;
  Outcome latest_;
};

}  // namespace quillet
