#include "console/ea_package_routes.h"

#include <exception>
#include <string>

#include "console/page_session.h"
#include "core/log.h"
#include "eapackage/mql_generator.h"
#include "eapackage/zip_archive.h"
#include "http/form.h"

namespace quillet {
namespace {

constexpr const char* failed_generation_page = "/mql_files?error=true";

// The form page with the notice that names the text holding a line break.
std::string line_break_page(EaText text) {
  const char* mark = text == EaText::copyright ? "in_copyright"
                     : text == EaText::link    ? "in_link"
                                               : "in_message";
  return std::string(failed_generation_page) + "&line_break=true&" + mark + "=true";
}

// The addresses and the folder every generation needs, copied out of the configuration.
struct GeneratorSetting {
  std::filesystem::path work_dir;
  std::string url;
  std::string url_without_port;
};

Reply route_mql_files(const PageRenderer& renderer, const AccessContext& access, Call& call) {
  return guarded("", [&] {
    // The form starts from the placeholders themselves, so an unchanged submit keeps
    // the templates' own texts.
    Json context = {{"request", request_context(call.request)},
                    {"copyright", ea_placeholder::copyright},
                    {"link", ea_placeholder::link},
                    {"not_allowed_message", ea_placeholder::not_allowed}};
    return html_reply(
        renderer.render("mql_files.html", context, page_session(call.request, access)));
  });
}

Reply route_set_input_fields(const GeneratorSetting& setting, Call& call) {
  try {
    // Parsed here rather than declared: an empty field must reach the generator (and
    // clear its placeholder) instead of being refused as missing. A field that is not
    // sent at all is written as the empty text.
    FieldList fields = parse_form(call.request);
    auto field = [&](std::string_view name) { return find_field(fields, name).value_or(""); };
    auto files =
        generate_ea_sources(setting.work_dir, setting.url, setting.url_without_port,
                            field("not_allowed_message"), field("copyright"), field("link"));
    if (!files) return redirect_reply(failed_generation_page, 303);  // generator logged why
    return download_reply(build_zip_archive(*files), "application/zip", "mql_files.zip");
  } catch (const LineBreakInText& e) {
    // The administrator's input, not a fault of the hub: the page says what to change.
    return redirect_reply(line_break_page(e.text()), 303);
  } catch (const std::exception& e) {
    log_error(std::string("Error in set_input_fields: ") + e.what());
    return redirect_reply(failed_generation_page, 303);
  }
}

Reply route_create_mql_file(const GeneratorSetting& setting) {
  return guarded("", [&] {
    if (generate_ea_sources(setting.work_dir, setting.url, setting.url_without_port))
      return json_reply({{"success", true}, {"message", "File created successfully"}});
    return json_reply({{"success", false}, {"message", "File creation failed"}}, 500);
  });
}

}  // namespace

std::vector<Route> ea_package_routes(const AppConfig& config, const PageRenderer& renderer,
                                     AdmissionCheck admission, const AccessContext& access) {
  GeneratorSetting setting{config.work_dir, config.address.url, config.address.url_without_port};
  return {
      Route{.method = "GET",
            .path = "/mql_files",
            .admission = admission,
            .handler = [renderer,
                        access](Call& call) { return route_mql_files(renderer, access, call); }},
      Route{.method = "POST",
            .path = "/set_input_fields",
            .admission = admission,
            .handler = [setting](Call& call) { return route_set_input_fields(setting, call); }},
      Route{.method = "GET",
            .path = "/create_mql_file",
            .admission = admission,
            .handler = [setting](Call&) { return route_create_mql_file(setting); }},
  };
}

}  // namespace quillet
