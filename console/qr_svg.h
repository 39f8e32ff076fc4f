#pragma once
// Draws a text as a QR code in inline SVG, so that a page can show the authenticator's
// otpauth URI without a script or an image file.
#include <string>
#include <string_view>

namespace quillet {

/// The QR code of `text` (byte mode, error correction M, four-module quiet zone) as one
/// <svg> element whose dark modules form a single path. The markup holds only numbers and
/// fixed words, never the text itself. Throws std::invalid_argument when `text` is empty
/// or too long for a QR code.
std::string qr_svg(std::string_view text);

}  // namespace quillet
