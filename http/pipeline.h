#pragma once
// The request pipeline: every layer between the server and the routes, as one pure
// function of the request, so it runs the same on the event loop or a worker thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "http/http_types.h"
#include "http/memory_budget.h"
#include "http/route.h"
#include "http/static_files.h"

namespace quillet {

inline constexpr size_t max_body_bytes = 10'000'000;
inline constexpr size_t gzip_threshold = 1000;
/// The message of a 503 for a request that does not fit the memory budget now.
inline constexpr const char* busy_message = "The hub is busy. Please try again in a moment.";

/// Where a request goes, decided once from its method and path.
struct Match {
  const Route* route = nullptr;           // the route of this method and path
  PathParams params;                      // the route's {name} segments
  const Route* same_path = nullptr;       // no method matched: the first route of the path (405)
  std::optional<std::string> slash_twin;  // no route of the path: the same path with or
                                          // without its last slash, which has one (307)
  bool static_file = false;               // under /static/

  /// True when the request must run on the worker pool (it may block).
  bool blocking() const { return static_file || (route && route->blocking); }
  /// The route that speaks for the path: the matched one, else the first of the path.
  const Route* path_route() const { return route ? route : same_path; }
  /// The pool a blocking request runs on.
  WorkPool pool() const { return route ? route->pool : WorkPool::console; }
  /// False when the path's route lets no other site's page read its replies.
  bool cross_origin() const { return !path_route() || path_route()->cross_origin; }
  /// False when the path's route is called by programs that cannot decode gzip.
  bool compressible() const { return !path_route() || path_route()->compressible; }
};

class Pipeline {
 public:
  /// Serves `static_dir` at /static; throws std::runtime_error naming it when missing.
  /// Requests that change state are refused when a page of a site other than the hub's
  /// own (`own_address`, localhost, 127.0.0.1) sent them.
  explicit Pipeline(std::filesystem::path static_dir, AddressValues own_address = {});

  /// Adds routes; they are matched in the order added.
  void add_routes(std::vector<Route> routes);

  /// Where `request` goes; routes are tried in the order added.
  Match match(const Request& request) const;

  /// Every layer from the outside in: catch-all, framing ban, compression, cross-origin,
  /// error replies, cross-site refusal, routing by `match` (this request's). The body-size limit is
  /// the server's, since it decides what is read. A reply whose `later` is set is not finished: the
  /// server waits for it and passes the real reply to finish().
  Reply handle(Request& request, const Match& match) const;
  /// The same, matching the request first.
  Reply handle(Request& request) const { return handle(request, match(request)); }

  /// Takes a late reply through the outer layers (cross-origin, compression, catch-all).
  Reply finish(const Request& request, Reply reply) const;

  /// The body-size refusal: 413 "So, many trades are there", never compressed or CORS'd.
  static Reply body_too_large();

  /// What request bodies and their parsed JSON may hold: the server reserves each body
  /// before reading it, the routing each parse before it runs (503 when it does not fit).
  MemoryBudget& memory() const { return *memory_; }

 private:
  struct CompiledRoute;
  bool knows_path(const std::vector<std::string>& parts) const;
  Reply route(Request& request, const Match& match) const;
  Reply with_error_replies(Request& request, const Match& match) const;

  StaticFiles static_files_;
  AddressValues own_address_;
  std::shared_ptr<MemoryBudget> memory_;
  std::vector<std::shared_ptr<CompiledRoute>> routes_;
};

}  // namespace quillet
