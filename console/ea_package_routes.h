#pragma once
// The console's EA download: the form page, the zip download and the generation test.
#include <vector>

#include "access/access_context.h"
#include "console/page_renderer.h"
#include "core/app.h"
#include "http/route.h"

namespace quillet {

/// GET /mql_files, POST /set_input_fields and GET /create_mql_file, each carrying
/// `admission`. They read the templates under config.work_dir and write config.address
/// into them; `renderer`, the needed config values and `access` (for the page's top bar)
/// are copied into the routes.
std::vector<Route> ea_package_routes(const AppConfig& config, const PageRenderer& renderer,
                                     AdmissionCheck admission, const AccessContext& access);

}  // namespace quillet
