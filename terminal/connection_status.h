#pragma once
// Who is talking to the hub: per slave account number when its receiver last asked for the
// trades and what it was told, and the sender's last post. Memory only, so nothing of it
// survives a restart, and nothing on the copy path waits for a disk.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/app.h"

namespace quillet {

/// The reply a receiver got from GET /api-master-orders.
enum class ReceiverAnswer : std::uint8_t { trades, null_word, not_allowed, failed };
/// The reply the sender got from POST /api-add-orders.
enum class SenderAnswer : std::uint8_t { success, failed, not_allowed, order_not_found };
/// Why a post was answered "not_allowed"; none for every other reply.
enum class SenderRefusal : std::uint8_t {
  none,
  no_master,       // no master account stored (or not loaded yet)
  wrong_password,  // the number matched
  wrong_number,    // the password matched
  wrong_both,
  no_password,               // the stored master has an empty or blank password
  too_many_wrong_passwords,  // its address is paused after wrong passwords, nothing checked
};

/// The reply word itself: "trades" stands for a trade list text, the rest as sent.
const char* reply_word(ReceiverAnswer answer);
const char* reply_word(SenderAnswer answer);

using TimePoint = std::chrono::system_clock::time_point;

struct ReceiverSeen {
  std::int64_t account_number = 0;
  TimePoint at;
  ReceiverAnswer answer = ReceiverAnswer::trades;
};

struct SenderSeen {
  TimePoint at;
  std::int64_t master_number = 0;  // as the post named it
  SenderAnswer answer = SenderAnswer::success;
  SenderRefusal refusal = SenderRefusal::none;
  std::optional<TimePoint> last_accepted;  // the last post not answered "not_allowed"
};

class ConnectionStatus {
 public:
  /// Up to `known_capacity` numbers of stored accounts and `stranger_capacity` numbers that
  /// no stored account has; beyond that the one seen longest ago is forgotten.
  explicit ConnectionStatus(Clock clock, std::size_t known_capacity = 4096,
                            std::size_t stranger_capacity = 256);

  /// Records a receiver's request and its reply, stamped with the clock. `stored` says
  /// whether a stored account has the number, so that strangers asking with made-up numbers
  /// can only push out each other.
  void receiver_asked(std::int64_t account_number, ReceiverAnswer answer, bool stored);
  /// Records a post and its reply, stamped with the clock.
  void sender_posted(std::int64_t master_number, SenderAnswer answer,
                     SenderRefusal refusal = SenderRefusal::none);

  /// Every receiver remembered, the most recent first (a number once, its latest request).
  std::vector<ReceiverSeen> receivers() const;
  /// The last post, if any came since the start.
  std::optional<SenderSeen> sender() const;
  /// The clock the records are stamped with.
  TimePoint now() const { return clock_(); }

 private:
  // Most recent first; the map finds a number's place in the list.
  class RecentTable {
   public:
    explicit RecentTable(std::size_t capacity) : capacity_(capacity) {}
    /// True when the number was new to the table.
    bool record(const ReceiverSeen& seen);
    void erase(std::int64_t account_number);
    const std::list<ReceiverSeen>& entries() const { return order_; }

   private:
    std::size_t capacity_;
    std::list<ReceiverSeen> order_;
    std::unordered_map<std::int64_t, std::list<ReceiverSeen>::iterator> where_;
  };

  Clock clock_;
  mutable std::mutex receivers_mutex_;
  RecentTable known_;
  RecentTable strangers_;
  mutable std::mutex sender_mutex_;
  std::optional<SenderSeen> sender_;
};

}  // namespace quillet
