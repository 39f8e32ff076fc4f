#include "http/memory_budget.h"

#include <utility>

namespace quillet {

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      address_(std::move(other.address_)),
      bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    address_ = std::move(other.address_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryReservation::~MemoryReservation() { release(); }

bool MemoryReservation::grow(std::size_t bytes) {
  if (!budget_ || !budget_->take(address_, bytes)) return false;
  bytes_ += bytes;
  return true;
}

void MemoryReservation::release() {
  if (budget_ && bytes_) budget_->give_back(address_, bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

MemoryBudget::MemoryBudget(std::size_t total, std::size_t per_address)
    : total_(total), per_address_(per_address) {}

std::optional<MemoryReservation> MemoryBudget::reserve(std::string_view address,
                                                       std::size_t bytes) {
  std::string owner(address);
  if (!take(owner, bytes)) return std::nullopt;
  return MemoryReservation(this, std::move(owner), bytes);
}

std::size_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

bool MemoryBudget::take(const std::string& address, std::size_t bytes) {
  if (bytes == 0) return true;
  std::lock_guard lock(mutex_);
  std::size_t& mine = used_by_address_[address];
  if (bytes > total_ - used_ || bytes > per_address_ - mine) {
    if (mine == 0) used_by_address_.erase(address);
    return false;
  }
  used_ += bytes;
  mine += bytes;
  return true;
}

void MemoryBudget::give_back(const std::string& address, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  used_ -= bytes;
  auto it = used_by_address_.find(address);
  if ((it->second -= bytes) == 0) used_by_address_.erase(it);
}

}  // namespace quillet
