#include "http/connection_slots.h"

namespace quillet {

class ConnectionSlots::Slot {
 public:
  Slot(ConnectionSlots* owner, std::string address, Closer close)
      : owner(owner), address(std::move(address)), close(std::move(close)) {}
  ConnectionSlots* owner;
  const std::string address;
  const Closer close;
  Stage stage = Stage::waiting;
  bool served = false;   // has delivered a whole request
  bool closing = false;  // asked to close; not asked again
  Line* line = nullptr;  // the line it waits in, if any
  std::list<Slot*>::iterator place;
};

void ConnectionSlots::Line::append(Slot& slot) {
  slot.place = slots.insert(slots.end(), &slot);
  slot.line = this;
}

ConnectionSlots::ConnectionSlots(std::size_t total, std::size_t per_address, std::size_t headroom)
    : total_(total), per_address_(per_address), headroom_(headroom) {}

ConnectionSlots::~ConnectionSlots() = default;

ConnectionSlots::Held ConnectionSlots::take(const std::string& address, Closer close) {
  auto slot = std::make_unique<Slot>(this, address, std::move(close));
  std::lock_guard lock(mutex_);
  auto mine = by_address_.find(address);
  if (mine != by_address_.end() && mine->second >= per_address_) return {nullptr, nullptr};
  // Full: the new connection takes the place of one not at work. That one holds its place
  // until it has ended, which the headroom is for.
  if (held_ >= total_ && (held_ >= total_ + headroom_ || !close_one_not_at_work()))
    return {nullptr, nullptr};
  ++held_;
  ++by_address_[address];
  incomplete_.append(*slot);
  return Held(slot.release(), [](Slot* s) { s->owner->give_back(s); });
}

ConnectionSlots::Line* ConnectionSlots::line_for(const Slot& slot) {
  if (slot.closing || slot.stage == Stage::working) return nullptr;
  return slot.served && slot.stage == Stage::waiting ? &idle_ : &incomplete_;
}

void ConnectionSlots::leave_line(Slot& slot) {
  if (!slot.line) return;
  slot.line->slots.erase(slot.place);
  slot.line = nullptr;
}

bool ConnectionSlots::close_one_not_at_work() {
  for (Line* line : {&incomplete_, &idle_}) {
    if (line->slots.empty()) continue;
    Slot& oldest = *line->slots.front();
    oldest.closing = true;
    leave_line(oldest);
    oldest.close();
    return true;
  }
  return false;
}

void ConnectionSlots::set_stage(Slot& slot, Stage stage) {
  std::lock_guard lock(mutex_);
  slot.stage = stage;
  if (stage == Stage::working) slot.served = true;
  Line* line = line_for(slot);
  if (line == slot.line) return;
  leave_line(slot);
  if (line) line->append(slot);
}

void ConnectionSlots::close_waiting() {
  std::lock_guard lock(mutex_);
  for (Line* line : {&incomplete_, &idle_})
    for (Slot* slot : line->slots)
      if (slot->stage == Stage::waiting) slot->close();
}

void ConnectionSlots::give_back(Slot* slot) {
  std::unique_ptr<Slot> owned(slot);
  std::lock_guard lock(mutex_);
  leave_line(*slot);
  --held_;
  auto mine = by_address_.find(slot->address);
  if (--mine->second == 0) by_address_.erase(mine);
}

std::size_t ConnectionSlots::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t ConnectionSlots::held_by(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto mine = by_address_.find(address);
  return mine == by_address_.end() ? 0 : mine->second;
}

}  // namespace quillet
