#pragma once
// Requests parked until a value they have not seen is published, their deadline passes or
// the waiting stops. None of them holds a thread: one thread keeps every deadline.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quillet {

template <typename Value>
class ChangeWaiters {
 public:
  using Clock = std::chrono::steady_clock;
  /// Called once with the value a waiter gets.
  using Done = std::function<void(const Value&)>;
  /// Takes the waiters whose deadline passed, all that expired together, and answers them.
  using Expired = std::function<void(std::vector<Done>)>;

  explicit ChangeWaiters(Expired expired)
      : expired_(std::move(expired)), deadline_keeper_([this] { keep_deadlines(); }) {}

  ~ChangeWaiters() { shut_down(); }

  ChangeWaiters(const ChangeWaiters&) = delete;
  ChangeWaiters& operator=(const ChangeWaiters&) = delete;

  /// A read of the value begins. Until the next publish() or read_failed(), wait_if_current
  /// parks nobody: the read may have begun before a change that a waiter coming now must
  /// not be given less than.
  void reading() {
    std::lock_guard lock(mutex_);
    reading_ = true;
  }
  /// The read begun gave no value.
  void read_failed() {
    std::lock_guard lock(mutex_);
    reading_ = false;
  }

  /// Makes `value` the current one. When `version` differs from the current version, every
  /// waiter is answered with `value`, on the calling thread, before this returns.
  void publish(std::uint64_t version, Value value) {
    std::unique_lock lock(mutex_);
    const bool changed = version_ != version;
    reading_ = false;
    version_ = version;
    current_ = std::move(value);
    if (changed) answer_all(lock);
  }

  /// Answers `done` at once with the current value when its version differs from `seen`
  /// or the waiting has stopped; else parks it until a publish of another version, or
  /// until `deadline`, when it goes to the Expired handler.
  void wait(std::uint64_t seen, Clock::time_point deadline, Done done) {
    std::unique_lock lock(mutex_);
    if (stopped_ || (version_ && *version_ != seen)) {
      Value now = current_;
      lock.unlock();
      done(now);
      return;
    }
    park(lock, deadline, std::move(done));
  }

  /// True when `seen` is the version last published, no read is under way and the waiting
  /// goes on: a wait_if_current(seen, ...) now would park.
  bool is_current(std::uint64_t seen) const {
    std::lock_guard lock(mutex_);
    return parks_on(seen);
  }

  /// Parks `done` as wait() does when is_current(seen); else leaves `done` as it is and
  /// gives false. Such a waiter is only ever answered by a value whose read began after it
  /// came (or by stop() or its deadline).
  bool wait_if_current(std::uint64_t seen, Clock::time_point deadline, Done& done) {
    std::unique_lock lock(mutex_);
    if (!parks_on(seen)) return false;
    park(lock, deadline, std::move(done));
    return true;
  }

  /// Answers every waiter with the current value now; later waits are answered at once.
  void stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    answer_all(lock);
  }

  /// stop(), then ends the deadline thread once it has handed over what it holds; from
  /// then on the Expired handler is never called. Idempotent.
  void shut_down() {
    stop();
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    wake_.notify_one();
    if (deadline_keeper_.joinable()) deadline_keeper_.join();
  }

  /// How many wait now.
  std::size_t parked() const {
    std::lock_guard lock(mutex_);
    return parked_.size();
  }

 private:
  bool parks_on(std::uint64_t seen) const {
    return !stopped_ && !reading_ && version_ && *version_ == seen;
  }

  void park(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Done done) {
    const bool earliest = parked_.empty() || deadline < parked_.begin()->first;
    parked_.emplace(deadline, std::move(done));
    lock.unlock();
    if (earliest) wake_.notify_one();
  }

  // Answers every parked waiter with the current value, outside the lock.
  void answer_all(std::unique_lock<std::mutex>& lock) {
    std::multimap<Clock::time_point, Done> woken;
    woken.swap(parked_);
    const Value given = current_;
    lock.unlock();
    for (auto& [deadline, done] : woken) done(given);
  }

  void keep_deadlines() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
      if (parked_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto first = parked_.begin()->first;
      if (Clock::now() < first) {
        wake_.wait_until(lock, first);
        continue;
      }
      std::vector<Done> expired;
      const auto now = Clock::now();  // every waiter due by now goes in one batch
      while (!parked_.empty() && parked_.begin()->first <= now) {
        expired.push_back(std::move(parked_.begin()->second));
        parked_.erase(parked_.begin());
      }
      lock.unlock();
      expired_(std::move(expired));
      lock.lock();
    }
  }

  Expired expired_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::uint64_t> version_;  // none until the first publish
  Value current_{};
  std::multimap<Clock::time_point, Done> parked_;
  bool stopped_ = false;
  bool reading_ = false;
  bool ending_ = false;
  std::thread deadline_keeper_;  // last: starts once everything it uses exists
};

}  // namespace quillet
