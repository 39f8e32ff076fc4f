#pragma once
// The four EA templates and the files made from them, always processed in this order.
#include <array>
#include <string_view>

namespace quillet {

/// One row: the terminal kind, the template's name under route/ and the generated
/// file's name without extension.
struct EaTemplate {
  std::string_view terminal;
  std::string_view ori_name;
  std::string_view new_name;
};

/// The fixed template table: senders and receivers for MetaTrader 4, then 5.
inline constexpr std::array<EaTemplate, 4> template_table{{
    {"mt4", "mt4_sender", "MT4_Master_Sender_EA"},
    {"mt4", "mt4_receiver", "MT4_Slave_Receiver_EA"},
    {"mt5", "mt5_sender", "MT5_Master_Sender_EA"},
    {"mt5", "mt5_receiver", "MT5_Slave_Receiver_EA"},
}};

}  // namespace quillet
