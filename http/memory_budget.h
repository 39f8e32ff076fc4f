#pragma once
// The memory that request bodies and the JSON parsed from them may hold at once, overall
// and per client address, so that no client, or few, can make the hub run out of memory.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillet {

/// 64 MiB for every request at once, a quarter of it for the requests of one address.
inline constexpr std::size_t request_memory_total = 64u << 20;
inline constexpr std::size_t request_memory_per_address = request_memory_total / 4;

class MemoryBudget;

/// A share of the budget, given back when it ends. Move-only.
class MemoryReservation {
 public:
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation();

  /// Holds `bytes` more; false (holding what it held) when they do not fit.
  bool grow(std::size_t bytes);
  std::size_t bytes() const { return bytes_; }

 private:
  friend class MemoryBudget;
  MemoryReservation(MemoryBudget* budget, std::string address, std::size_t bytes)
      : budget_(budget), address_(std::move(address)), bytes_(bytes) {}
  void release();

  MemoryBudget* budget_;
  std::string address_;
  std::size_t bytes_;
};

class MemoryBudget {
 public:
  MemoryBudget(std::size_t total = request_memory_total,
               std::size_t per_address = request_memory_per_address);

  /// `bytes` held for `address` until the reservation ends; nullopt when they fit neither
  /// the whole budget nor the address's share. Thread-safe; must outlive its reservations.
  std::optional<MemoryReservation> reserve(std::string_view address, std::size_t bytes);
  /// Bytes held now, in all.
  std::size_t in_use() const;

 private:
  friend class MemoryReservation;
  bool take(const std::string& address, std::size_t bytes);
  void give_back(const std::string& address, std::size_t bytes);

  const std::size_t total_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
  std::unordered_map<std::string, std::size_t> used_by_address_;
};

}  // namespace quillet
