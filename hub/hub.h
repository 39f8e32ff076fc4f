#pragma once
// The assembled hub: live snapshots, routes of every subsystem in their order, and the
// start and stop hook that runs the refresh loop. main() and the whole-program tests
// build one of these; nothing here touches the machine (ports, firewall, browser).
#include <memory>

#include "access/access_context.h"
#include "console/contact_record.h"
#include "console/page_renderer.h"
#include "core/app.h"
#include "core/refresh_loop.h"
#include "http/pipeline.h"
#include "http/server.h"
#include "store/data_dir.h"
#include "store/live_state.h"
#include "terminal/connection_status.h"

namespace quillet {

class Hub {
 public:
  /// Reads the start-up values of the snapshots and registers every route. Throws
  /// std::runtime_error naming program_dir/static when that folder is missing.
  Hub(AppConfig config, ContactRecords contacts);
  ~Hub();

  const Pipeline& pipeline() const { return *pipeline_; }
  /// Starts the refresh loop at server start; cancels it and waits for it at stop.
  Lifespan lifespan();
  LiveState& live() { return *live_; }
  const ConnectionStatus& status() const { return status_; }
  const AppConfig& config() const { return config_; }

 private:
  AppConfig config_;
  ContactRecords contacts_;
  DataDir dir_;
  std::unique_ptr<LiveState> live_;
  ConnectionStatus status_;
  std::unique_ptr<Pipeline> pipeline_;
  PageRenderer renderer_;
  AccessContext access_;
  RefreshLoop refresh_loop_;
};

}  // namespace quillet
