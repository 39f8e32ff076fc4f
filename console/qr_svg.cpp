#include "console/qr_svg.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quillet {
namespace {

constexpr int quiet_zone = 4;  // modules of light margin that scanners expect

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

QrPtr encode(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("QR code of an empty text");
  const std::string data(text);
  QrPtr code(QRcode_encodeData(static_cast<int>(data.size()),
                               reinterpret_cast<const unsigned char*>(data.data()), 0,
                               QR_ECLEVEL_M));
  if (!code) throw std::invalid_argument("text too long for a QR code");
  return code;
}

bool is_dark(const QRcode& code, int x, int y) { return (code.data[y * code.width + x] & 1) != 0; }

// One horizontal run per stretch of dark modules keeps the path short.
std::string module_path(const QRcode& code) {
  std::string path;
  for (int y = 0; y < code.width; ++y) {
    int x = 0;
    while (x < code.width) {
      if (!is_dark(code, x, y)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < code.width && is_dark(code, x + run, y)) ++run;
      path += 'M' + std::to_string(x + quiet_zone) + ' ' + std::to_string(y + quiet_zone) + 'h' +
              std::to_string(run) + "v1h-" + std::to_string(run) + 'z';
      x += run;
    }
  }
  return path;
}

}  // namespace

std::string qr_svg(std::string_view text) {
  const QrPtr code = encode(text);
  const std::string size = std::to_string(code->width + 2 * quiet_zone);
  return "<svg class=\"qr-code\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + size + ' ' +
         size + "\" width=\"" + size + "\" height=\"" + size +
         "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"QR code\">"
         "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>"
         "<path fill=\"#000\" d=\"" +
         module_path(*code) + "\"/></svg>";
}

}  // namespace quillet
