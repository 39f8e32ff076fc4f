#include "hub/hub.h"

#include "access/access_routes.h"
#include "access/admission.h"
#include "console/account_routes.h"
#include "console/confirmation_page.h"
#include "console/connection_routes.h"
#include "console/console_context.h"
#include "console/ea_package_routes.h"
#include "console/master_routes.h"
#include "console/page_routes.h"
#include "core/log.h"
#include "terminal/terminal_routes.h"

namespace quillet {

Hub::Hub(AppConfig config, ContactRecords contacts)
    : config_(std::move(config)),
      contacts_(std::move(contacts)),
      dir_{config_.work_dir},
      live_(LiveState::at_start(dir_)),
      status_(config_.clock),
      pipeline_(std::make_unique<Pipeline>(config_.program_dir / "static", config_.address)),
      renderer_(config_.program_dir / "templates"),
      access_(make_access_context(config_, dir_.totp_table())),
      refresh_loop_(refresh_steps(*live_, dir_, config_.clock),
                    refresh_wake(*live_, config_.clock)) {
  const AdmissionCheck admission = make_admission(access_);
  pipeline_->add_routes(terminal_routes(*live_, dir_, config_.clock, &status_));
  pipeline_->add_routes(access_routes(access_, confirmation_page(renderer_, access_)));
  const ConsoleContext console{*live_,    status_,   dir_,    config_,
                               renderer_, contacts_, access_, admission};
  pipeline_->add_routes(console_page_routes(console));
  pipeline_->add_routes(account_routes(console));
  pipeline_->add_routes(master_routes(console));
  pipeline_->add_routes(connection_routes(console));
  pipeline_->add_routes(ea_package_routes(config_, renderer_, admission, access_));
}

Hub::~Hub() { refresh_loop_.stop(); }

Lifespan Hub::lifespan() {
  return Lifespan{.on_start = [this] { refresh_loop_.start(); },
                  .on_stop =
                      [this] {
                        refresh_loop_.stop();
                        log_info("Scheduler: 1 task was cancelled.");
                      },
                  .on_stopping = [this] { live_->trade_feed->stop_waiting(); }};
}

}  // namespace quillet
