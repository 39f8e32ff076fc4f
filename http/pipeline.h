#pragma once
// The request pipeline: every layer between the server and the routes, as one pure
// function of the request, so it runs the same on the event loop or a worker thread.
#include <filesystem>
#include <memory>
#include <vector>

#include "http/http_types.h"
#include "http/route.h"
#include "http/static_files.h"

namespace quillet {

inline constexpr size_t max_body_bytes = 10'000'000;
inline constexpr size_t gzip_threshold = 1000;

class Pipeline {
 public:
  /// Serves `static_dir` at /static; throws std::runtime_error naming it when missing.
  explicit Pipeline(std::filesystem::path static_dir);

  /// Adds routes; they are matched in the order added.
  void add_routes(std::vector<Route> routes);

  /// True when this request must run on the worker pool (it may block).
  bool runs_blocking(const Request& request) const;

  /// Every layer from the outside in: catch-all, compression, cross-origin, error
  /// replies, routing. The body-size limit is the server's, since it decides what is read.
  /// A reply whose `later` is set is not finished: the server waits for it and passes the
  /// real reply to finish().
  Reply handle(Request& request) const;

  /// Takes a late reply through the outer layers (cross-origin, compression, catch-all).
  Reply finish(const Request& request, Reply reply) const;

  /// The body-size refusal: 413 "So, many trades are there", never compressed or CORS'd.
  static Reply body_too_large();

 private:
  struct CompiledRoute;
  const CompiledRoute* match(const Request& request, bool& path_known,
                             const CompiledRoute** first_path_match) const;
  Reply route(Request& request) const;
  Reply run_route(const CompiledRoute& route, Request& request) const;
  Reply with_error_replies(Request& request) const;

  StaticFiles static_files_;
  std::vector<std::shared_ptr<CompiledRoute>> routes_;
};

}  // namespace quillet
