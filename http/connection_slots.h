#pragma once
// Who holds the server's connections. Each client address may hold a share of them, and
// when all are taken a new connection takes the place of one that is not at work: first
// of those that have not delivered a whole request yet (nothing sent, or part of one),
// then of those idle after a reply. Within each group the address holding the most
// connections gives up its oldest. So a client holding many half-sent requests cannot keep
// the others out, and the flood it reopens replaces itself, not a receiver that has just
// connected from another address, nor a receiver's kept-alive connection. A connection
// asked to make room holds its place until it has ended, which for one whose request has
// begun arriving is after that request's reply.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quillet {

class ConnectionSlots {
 public:
  /// Asks a connection, from any thread, to end: at once when it has sent nothing of a
  /// request, else once that request is answered.
  using Closer = std::function<void()>;
  enum class Stage { waiting, receiving, working };  // for a request, receiving it, on it

  class Slot;
  /// Ends with the connection; gives its place back.
  using Held = std::unique_ptr<Slot, void (*)(Slot*)>;

  /// `total` connections at once, `per_address` of them from one client address. When all
  /// are held a new one closes a connection that is not at work and takes its place; up to
  /// `headroom` closed ones may still be ending meanwhile, and as many again for a new
  /// connection from an address other than the one holding the most.
  ConnectionSlots(std::size_t total, std::size_t per_address, std::size_t headroom);
  ~ConnectionSlots();
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  /// A place for a new connection from `address`, in Stage::waiting; null when the address
  /// holds its share, or when every place is taken and none could be freed (all at work,
  /// or the headroom taken by closed ones that have not ended). A refusal closes nothing.
  Held take(const std::string& address, Closer close);
  /// Moves `slot` to `stage`. A connection keeps its place in line while it stays in the
  /// same group (not served yet or part way through a request; idle after a reply) and
  /// goes to the back of the other group's line when it changes group.
  void set_stage(Slot& slot, Stage stage);
  /// Closes every connection waiting for a request (the server stops).
  void close_waiting();

  /// Connections held now, in all and from `address`.
  std::size_t held() const;
  std::size_t held_by(const std::string& address) const;

 private:
  // Connections of one address that may be closed to make room, oldest first.
  struct Line {
    std::list<Slot*> slots;
    void append(Slot& slot, std::uint64_t order);
  };
  enum class Group { incomplete, idle };
  // What one client address holds.
  struct Client {
    std::size_t held = 0;
    Line incomplete;  // no whole request delivered yet, or receiving one: closed first
    Line idle;        // served before, waiting for the next request
    Line& line(Group group) { return group == Group::incomplete ? incomplete : idle; }
  };
  Line* line_for(const Slot& slot);
  void leave_line(Slot& slot);
  void give_back(Slot* slot);
  bool close_one_not_at_work();
  Slot* victim_in(Group group);
  bool holds_the_most(const std::string& address) const;

  const std::size_t total_, per_address_, headroom_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::uint64_t next_order_ = 0;  // when a connection joined its line, to break ties by age
  std::unordered_map<std::string, Client> clients_;  // nodes stay put: slots point at them
};

}  // namespace quillet
