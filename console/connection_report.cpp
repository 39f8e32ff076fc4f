#include "console/connection_report.h"

#include <algorithm>
#include <map>

namespace quillet {
namespace {

using std::chrono::seconds;

std::string count_of(long long n, const char* unit, const char* units) {
  return std::to_string(n) + " " + (n == 1 ? unit : units);
}

// The age of a record, never negative (a clock set back must not show "in the future").
std::optional<seconds> age_of(std::optional<TimePoint> at, TimePoint now) {
  if (!at) return std::nullopt;
  return std::max(seconds(0), std::chrono::floor<seconds>(now - *at));
}

const char* state_of(std::optional<seconds> age) {
  if (!age) return "never";
  return *age <= connected_within ? "connected" : "away";
}

// The common members of a receiver's or the sender's entry.
Json seen_json(std::optional<TimePoint> at, TimePoint now, const char* reply) {
  const auto age = age_of(at, now);
  return Json{{"state", state_of(age)},
              {"label", seen_label(age)},
              {"seconds_ago", age ? Json(age->count()) : Json(nullptr)},
              {"reply", reply ? Json(reply) : Json(nullptr)},
              {"problem", nullptr},
              {"warning", nullptr}};
}

// Why the stored `account` is not admitted on `today`, as the hub decides it; empty when
// it is admitted now (it was refused before a change in the console took effect).
std::vector<std::string> refusal_reasons(const SlaveAccount& account, std::string_view today) {
  std::vector<std::string> reasons;
  if (!account.enabled) reasons.push_back("copying is switched off");
  if (account.start_date && *account.start_date > today)
    reasons.push_back("its validity starts on " + *account.start_date);
  if (account.end_date && *account.end_date < today)
    reasons.push_back("its validity ended on " + *account.end_date);
  return reasons;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text;
}

Json receiver_warning(const ReceiverSeen& seen, const SlaveAccount* account,
                      std::string_view today) {
  if (seen.answer == ReceiverAnswer::failed)
    return "Its last request failed: the hub could not read the open trades (see the Log page).";
  if (seen.answer != ReceiverAnswer::not_allowed) return nullptr;
  if (!account)
    return "Not admitted: no slave account has the number " + std::to_string(seen.account_number) +
           ". Check the number or add the account.";
  const auto reasons = refusal_reasons(*account, today);
  if (reasons.empty())
    return "Not admitted at its last request; it is admitted now and gets the trades at its "
           "next one.";
  return "Not admitted: " + joined(reasons) + ".";
}

Json receiver_json(std::int64_t number, const ReceiverSeen* seen, const SlaveAccount* account,
                   TimePoint now, std::string_view today) {
  Json entry{{"account_number", number}};
  if (account) entry["name"] = optional_json(account->name);
  entry.update(seen_json(seen ? std::optional(seen->at) : std::nullopt, now,
                         seen ? reply_word(seen->answer) : nullptr));
  if (!seen) return entry;
  entry["warning"] = receiver_warning(*seen, account, today);
  if (seen->answer == ReceiverAnswer::not_allowed) entry["problem"] = "not admitted";
  if (seen->answer == ReceiverAnswer::failed) entry["problem"] = "failing";
  return entry;
}

std::string sender_refusal_text(const SenderSeen& post, const StoredMaster& master) {
  const std::string sent = std::to_string(post.master_number);
  const std::string saved =
      master && master->account_number
          ? " (the saved master account is " + std::to_string(*master->account_number) + ")"
          : "";
  switch (post.refusal) {
    case SenderRefusal::no_master:
      return "Refused: no master account is saved yet. Save it on the Master account page.";
    case SenderRefusal::wrong_password:
      return "Refused: wrong password. The sender EA must use the password saved on the Master "
             "account page.";
    case SenderRefusal::wrong_number:
      return "Refused: the sender EA sent master account number " + sent + saved + ".";
    case SenderRefusal::wrong_both:
      return "Refused: wrong password, and the sender EA sent master account number " + sent +
             saved + ".";
    case SenderRefusal::no_password:
      return "Refused: the saved master account has no password. Save one on the Master account "
             "page and enter it in the sender EA.";
    case SenderRefusal::too_many_wrong_passwords:
      return "Refused unchecked: too many wrong passwords came from the sender's computer within "
             "a minute. Posts from it are taken again when the minute has passed.";
    case SenderRefusal::none:
      break;
  }
  return "Refused.";
}

Json sender_json(const std::optional<SenderSeen>& post, const StoredMaster& master, TimePoint now) {
  Json entry = seen_json(post ? std::optional(post->at) : std::nullopt, now,
                         post ? reply_word(post->answer) : nullptr);
  entry["master_number"] = post ? Json(post->master_number) : Json(nullptr);
  const auto accepted = age_of(post ? post->last_accepted : std::nullopt, now);
  entry["last_accepted"] = ago_text(accepted);
  if (!post) return entry;
  if (post->answer == SenderAnswer::not_allowed) {
    entry["problem"] = "refused";
    entry["warning"] = sender_refusal_text(*post, master);
  } else if (post->answer == SenderAnswer::failed) {
    entry["problem"] = "failing";
    entry["warning"] = "The hub could not store the posted trades in full (see the Log page).";
  }
  return entry;
}

}  // namespace

std::string ago_text(std::optional<seconds> age) {
  if (!age) return "never since the hub started";
  const long long s = age->count();
  if (s < 60) return std::to_string(s) + " s ago";
  if (s < 3600) return std::to_string(s / 60) + " min ago";
  if (s < 86400) return std::to_string(s / 3600) + " h ago";
  return count_of(s / 86400, "day", "days") + " ago";
}

std::string seen_label(std::optional<seconds> age) {
  if (!age) return ago_text(age);
  return *age <= connected_within ? "connected" : "last seen " + ago_text(age);
}

Json connection_report(const ConnectionStatus& status, const std::vector<SlaveAccount>& accounts,
                       const StoredMaster& master, std::string_view today) {
  const TimePoint now = status.now();
  const std::vector<ReceiverSeen> seen = status.receivers();
  std::map<std::int64_t, const ReceiverSeen*> by_number;
  for (const auto& s : seen) by_number.emplace(s.account_number, &s);  // the first is newest
  // An account without a number (NULL in the file) has no receiver to report.
  std::map<std::int64_t, const SlaveAccount*> stored;
  for (const auto& a : accounts)
    if (a.account_number) stored.emplace(*a.account_number, &a);

  Json receivers = Json::array();
  for (const auto& account : accounts) {
    if (!account.account_number) continue;
    const auto found = by_number.find(*account.account_number);
    const ReceiverSeen* last = found == by_number.end() ? nullptr : found->second;
    receivers.push_back(receiver_json(*account.account_number, last, &account, now, today));
  }
  Json strangers = Json::array();
  for (const auto& s : seen)
    if (!stored.contains(s.account_number))
      strangers.push_back(receiver_json(s.account_number, &s, nullptr, now, today));
  return Json{{"receivers", std::move(receivers)},
              {"strangers", std::move(strangers)},
              {"sender", sender_json(status.sender(), master, now)}};
}

}  // namespace quillet
