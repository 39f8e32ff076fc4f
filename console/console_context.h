#pragma once
// What the console's routes need from the running hub, shared by the page, account and
// master routes.
#include "access/access_context.h"
#include "console/contact_record.h"
#include "console/page_renderer.h"
#include "core/app.h"
#include "http/route.h"
#include "store/data_dir.h"
#include "store/live_state.h"
#include "terminal/connection_status.h"

namespace quillet {

/// The console's view of the hub; `live` and `status` must outlive every route built from it.
struct ConsoleContext {
  LiveState& live;
  const ConnectionStatus& status;  // the EAs' last requests, for the connection report
  DataDir dir;
  AppConfig config;  // rule_name, address values, program_dir (app.log)
  PageRenderer renderer;
  ContactRecords contacts;   // company_data and contact_data, fixed at start
  AccessContext access;      // the token check behind /contact's logged_admin
  AdmissionCheck admission;  // guards every console route but / and /contact
};

}  // namespace quillet
