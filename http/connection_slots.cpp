#include "http/connection_slots.h"

namespace quillet {

class ConnectionSlots::Slot {
 public:
  Slot(ConnectionSlots* owner, std::string address, Client& client, Closer close)
      : owner(owner), address(std::move(address)), client(client), close(std::move(close)) {}
  ConnectionSlots* owner;
  const std::string address;
  Client& client;
  const Closer close;
  Stage stage = Stage::waiting;
  bool served = false;      // has delivered a whole request
  bool closing = false;     // asked to close; not asked again
  Line* line = nullptr;     // the line it waits in, if any
  std::uint64_t order = 0;  // when it joined that line
  std::list<Slot*>::iterator place;
};

void ConnectionSlots::Line::append(Slot& slot, std::uint64_t order) {
  slot.place = slots.insert(slots.end(), &slot);
  slot.line = this;
  slot.order = order;
}

ConnectionSlots::ConnectionSlots(std::size_t total, std::size_t per_address, std::size_t headroom)
    : total_(total), per_address_(per_address), headroom_(headroom) {}

ConnectionSlots::~ConnectionSlots() = default;

ConnectionSlots::Held ConnectionSlots::take(const std::string& address, Closer close) {
  std::lock_guard lock(mutex_);
  auto mine = clients_.find(address);
  if (mine != clients_.end() && mine->second.held >= per_address_) return {nullptr, nullptr};
  // Full: the new connection takes the place of one not at work. That one holds its place
  // until it has ended, which the headroom is for. A flood reopening what is closed keeps
  // the headroom filled, so a second one is kept for the other addresses: a receiver that
  // connects then is not refused.
  if (held_ >= total_) {
    const bool room =
        held_ < total_ + headroom_ || (held_ < total_ + 2 * headroom_ && !holds_the_most(address));
    if (!room || !close_one_not_at_work()) return {nullptr, nullptr};
  }
  Client& client = clients_[address];
  auto slot = std::make_unique<Slot>(this, address, client, std::move(close));
  ++held_;
  ++client.held;
  client.incomplete.append(*slot, next_order_++);
  return Held(slot.release(), [](Slot* s) { s->owner->give_back(s); });
}

ConnectionSlots::Line* ConnectionSlots::line_for(const Slot& slot) {
  if (slot.closing || slot.stage == Stage::working) return nullptr;
  return slot.served && slot.stage == Stage::waiting ? &slot.client.idle : &slot.client.incomplete;
}

void ConnectionSlots::leave_line(Slot& slot) {
  if (!slot.line) return;
  slot.line->slots.erase(slot.place);
  slot.line = nullptr;
}

bool ConnectionSlots::holds_the_most(const std::string& address) const {
  auto mine = clients_.find(address);
  if (mine == clients_.end()) return false;
  for (const auto& [other, client] : clients_)
    if (client.held > mine->second.held) return false;
  return true;
}

// The oldest connection in `group` of the address holding the most connections (of equal
// ones, the address whose connection waited longest); null when the group is empty.
ConnectionSlots::Slot* ConnectionSlots::victim_in(Group group) {
  Slot* victim = nullptr;
  for (auto& [address, client] : clients_) {
    Line& line = client.line(group);
    if (line.slots.empty()) continue;
    Slot* oldest = line.slots.front();
    if (!victim || client.held > victim->client.held ||
        (client.held == victim->client.held && oldest->order < victim->order))
      victim = oldest;
  }
  return victim;
}

bool ConnectionSlots::close_one_not_at_work() {
  for (Group group : {Group::incomplete, Group::idle}) {
    Slot* victim = victim_in(group);
    if (!victim) continue;
    victim->closing = true;
    leave_line(*victim);
    victim->close();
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
  if (line) line->append(slot, next_order_++);
}

void ConnectionSlots::close_waiting() {
  std::lock_guard lock(mutex_);
  for (auto& [address, client] : clients_)
    for (Line* line : {&client.incomplete, &client.idle})
      for (Slot* slot : line->slots)
        if (slot->stage == Stage::waiting) slot->close();
}

void ConnectionSlots::give_back(Slot* slot) {
  std::unique_ptr<Slot> owned(slot);
  std::lock_guard lock(mutex_);
  leave_line(*slot);
  --held_;
  if (--slot->client.held == 0) clients_.erase(slot->address);
}

std::size_t ConnectionSlots::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t ConnectionSlots::held_by(const std::string& address) const {
  std::lock_guard lock(mutex_);
  auto mine = clients_.find(address);
  return mine == clients_.end() ? 0 : mine->second.held;
}

}  // namespace quillet
