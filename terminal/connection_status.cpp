#include "terminal/connection_status.h"

#include <algorithm>

namespace quillet {

const char* reply_word(ReceiverAnswer answer) {
  switch (answer) {
    case ReceiverAnswer::trades:
      return "trades";
    case ReceiverAnswer::null_word:
      return "null";
    case ReceiverAnswer::not_allowed:
      return "not_allowed";
    case ReceiverAnswer::failed:
      return "-1";
  }
  return "-1";
}

const char* reply_word(SenderAnswer answer) {
  switch (answer) {
    case SenderAnswer::success:
      return "success";
    case SenderAnswer::failed:
      return "failed";
    case SenderAnswer::not_allowed:
      return "not_allowed";
    case SenderAnswer::order_not_found:
      return "order_not_found";
  }
  return "failed";
}

bool ConnectionStatus::RecentTable::record(const ReceiverSeen& seen) {
  if (const auto found = where_.find(seen.account_number); found != where_.end()) {
    *found->second = seen;
    order_.splice(order_.begin(), order_, found->second);
    return false;
  }
  if (capacity_ == 0) return true;
  if (order_.size() >= capacity_) {
    where_.erase(order_.back().account_number);
    order_.pop_back();
  }
  order_.push_front(seen);
  where_.emplace(seen.account_number, order_.begin());
  return true;
}

void ConnectionStatus::RecentTable::erase(std::int64_t account_number) {
  if (const auto found = where_.find(account_number); found != where_.end()) {
    order_.erase(found->second);
    where_.erase(found);
  }
}

ConnectionStatus::ConnectionStatus(Clock clock, std::size_t known_capacity,
                                   std::size_t stranger_capacity)
    : clock_(std::move(clock)), known_(known_capacity), strangers_(stranger_capacity) {}

void ConnectionStatus::receiver_asked(std::int64_t account_number, ReceiverAnswer answer,
                                      bool stored) {
  const ReceiverSeen seen{account_number, clock_(), answer};
  std::lock_guard lock(receivers_mutex_);
  RecentTable& table = stored ? known_ : strangers_;
  // A number changes tables only when an account is added or deleted: rare, so the
  // common request costs one lookup.
  if (table.record(seen)) (stored ? strangers_ : known_).erase(account_number);
}

void ConnectionStatus::sender_posted(std::int64_t master_number, SenderAnswer answer,
                                     SenderRefusal refusal) {
  const TimePoint at = clock_();
  std::lock_guard lock(sender_mutex_);
  std::optional<TimePoint> last_accepted = sender_ ? sender_->last_accepted : std::nullopt;
  if (answer != SenderAnswer::not_allowed) last_accepted = at;
  sender_ = SenderSeen{at, master_number, answer, refusal, last_accepted};
}

std::vector<ReceiverSeen> ConnectionStatus::receivers() const {
  std::vector<ReceiverSeen> all;
  {
    std::lock_guard lock(receivers_mutex_);
    all.reserve(known_.entries().size() + strangers_.entries().size());
    all.assign(known_.entries().begin(), known_.entries().end());
    all.insert(all.end(), strangers_.entries().begin(), strangers_.entries().end());
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const ReceiverSeen& a, const ReceiverSeen& b) { return a.at > b.at; });
  return all;
}

std::optional<SenderSeen> ConnectionStatus::sender() const {
  std::lock_guard lock(sender_mutex_);
  return sender_;
}

}  // namespace quillet
