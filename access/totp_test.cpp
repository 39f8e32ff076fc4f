#include <algorithm>
#include <ctime>

#include "access/access_test_support.h"
#include "access/totp_check.h"
#include "access/totp_code.h"
#include "access/totp_secret.h"
#include "core/log.h"

namespace quillet::testing {
namespace {

bool is_base32_secret(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
         });
}

std::string utc_text(system_clock::time_point t) {
  std::time_t seconds = system_clock::to_time_t(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&seconds));
  return text;
}

class TotpTest : public AccessTest {
 protected:
  TotpCheck check(const std::string& submitted) {
    return check_user_totp_for_login(submitted, db, *now);
  }
};

TEST(TotpSecret, IsFreshBase32AndSitsInTheUri) {
  auto first = generate_random_secret();
  auto second = generate_random_secret();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(is_base32_secret(first->secret)) << first->secret;
  EXPECT_NE(first->secret, second->secret);
  EXPECT_EQ(first->uri,
            "otpauth://totp/Tarnwick:Quillet?secret=" + first->secret + "&issuer=Tarnwick");
}

TEST(TotpSecret, DrawsEveryLetterOfTheAlphabet) {
  std::string seen;
  for (int i = 0; i < 40; ++i) seen += generate_random_secret()->secret;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen, "234567ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

// RFC 6238 Appendix B and RFC 4226 Appendix D share this secret (its SHA-1 rows).
const std::string rfc_secret = "12345678901234567890";
const std::string rfc_secret_base32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(TotpCode, MatchesRfc6238AppendixB) {
  const std::pair<int64_t, const char*> rows[] = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  // The clock cannot hold the year 2603 (nanoseconds in 64 bits end in 2262).
  const auto clock_limit = std::chrono::floor<std::chrono::seconds>(system_clock::duration::max());
  for (const auto& [seconds, code] : rows) {
    EXPECT_EQ(hotp_code(rfc_secret, static_cast<uint64_t>(seconds / totp_step_seconds), 8), code)
        << seconds;
    if (std::chrono::seconds(seconds) >= clock_limit) continue;
    auto t = system_clock::time_point(std::chrono::seconds(seconds));
    // The hub's 6-digit code is the same value's last six digits.
    EXPECT_EQ(get_current_totp(rfc_secret_base32, t), std::string(code).substr(2)) << seconds;
  }
}

TEST(TotpCode, MatchesRfc4226AppendixD) {
  const char* codes[] = {"755224", "287082", "359152", "969429", "338314",
                         "254676", "287922", "162583", "399871", "520489"};
  for (uint64_t counter = 0; counter < std::size(codes); ++counter)
    EXPECT_EQ(hotp_code(rfc_secret, counter, 6), codes[counter]) << counter;
}

TEST(TotpCode, AnEmptyKeyHasNoCode) { EXPECT_THROW(hotp_code("", 1, 6), std::invalid_argument); }

TEST(TotpCode, AgreesWithOathtool) {
  SKIP_WITHOUT_LINUX_TOOLS();
  for (auto t : {system_clock::from_time_t(1709294410), system_clock::from_time_t(59),
                 system_clock::from_time_t(2000000000), system_clock::from_time_t(1709294399),
                 system_clock::from_time_t(1709294400)}) {
    std::string secret = generate_random_secret()->secret;
    std::string expected = run_command("oathtool --totp -b --now '" + utc_text(t) + "' " + secret);
    EXPECT_EQ(get_current_totp(secret, t), expected) << utc_text(t);
  }
}

TEST(TotpCode, InvalidSecretGivesNoCodeAndOneLine) {
  LogCapture log;
  EXPECT_EQ(get_current_totp("not base32 !!", system_clock::now()), std::nullopt);
  EXPECT_EQ(get_current_totp("", system_clock::now()), std::nullopt);
  EXPECT_EQ(log.count_prefix("ERROR:root:get_current_totp: "), 2u);
}

TEST_F(TotpTest, OnlyTheCurrentStepMatches) {
  store_secret(known_secret);
  EXPECT_EQ(check(*get_current_totp(known_secret, *now)).outcome, TotpOutcome::match);
  EXPECT_EQ(check(*get_current_totp(known_secret, *now)).text, known_secret);
  EXPECT_EQ(check(*get_current_totp(known_secret, *now - 30s)).outcome, TotpOutcome::mismatch);
  EXPECT_EQ(check(*get_current_totp(known_secret, *now + 30s)).outcome, TotpOutcome::mismatch);
}

TEST_F(TotpTest, LeadingZeroCodeMatchesPaddedUnpaddedAndWithBlanks) {
  store_secret(known_secret);
  std::string code;
  for (int step = 0; step < 1000 && code.empty(); ++step) {
    *now += 30s;
    std::string candidate = get_current_totp(known_secret, *now).value_or("");
    if (candidate.starts_with("0") && candidate != "000000") code = candidate;
  }
  ASSERT_FALSE(code.empty());
  std::string unpadded = code.substr(code.find_first_not_of('0'));
  for (const std::string& submitted : {code, unpadded, "  " + code + " ", "\t" + unpadded + "\n"})
    EXPECT_EQ(check(submitted).outcome, TotpOutcome::match) << "[" << submitted << "]";
}

TEST_F(TotpTest, TextThatIsNoWholeNumberIsAFailure) {
  store_secret(known_secret);
  LogCapture log;
  for (const char* submitted : {"abcdef", "", "   ", "12 34", "12.5", "0x12"})
    EXPECT_EQ(check(submitted).outcome, TotpOutcome::failure) << "[" << submitted << "]";
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TotpTest, BrokenStoredSecretIsAFailure) {
  store_secret("1111");
  LogCapture log;
  EXPECT_EQ(check("123456").outcome, TotpOutcome::failure);
  EXPECT_TRUE(log.contains("ERROR:root:get_current_totp: Base32 string is invalid"));
}

TEST_F(TotpTest, EmptyTableGivesNoRecordAndRenewalFalse) {
  LogCapture log;
  TotpCheck result = check("123456");
  EXPECT_EQ(result.outcome, TotpOutcome::no_record);
  EXPECT_EQ(result.text, "key_not_found");
  EXPECT_FALSE(change_totp_data(db));
  EXPECT_EQ(get_totp_secret_data(db), std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TotpTest, RenewalRetiresTheOldCode) {
  store_secret(known_secret);
  std::string old_code = *get_current_totp(known_secret, *now);
  ASSERT_TRUE(change_totp_data(db));
  LoginRecord renewed = *get_totp_secret_data(db);
  const std::string key = renewed.key.value();
  EXPECT_NE(key, known_secret);
  EXPECT_TRUE(is_base32_secret(key));
  EXPECT_EQ(renewed.value, "totp");
  EXPECT_EQ(renewed.qr_code, "otpauth://totp/Tarnwick:Quillet?secret=" + key + "&issuer=Tarnwick");
  // A one-in-a-million chance that the new secret gives the same code at this instant.
  if (*get_current_totp(key, *now) != old_code) {
    EXPECT_EQ(check(old_code).outcome, TotpOutcome::mismatch);
  }
  EXPECT_EQ(check(*get_current_totp(key, *now)).outcome, TotpOutcome::match);
}

TEST_F(TotpTest, AddInsertsARowThatReadsBack) {
  ASSERT_TRUE(add_login_data(db));
  LoginRecord record = *get_totp_secret_data(db);
  EXPECT_TRUE(is_base32_secret(record.key.value()));
  EXPECT_EQ(record.qr_code, otpauth_uri(record.key.value()));
}

TEST(LoginRecordFailures, EachOperationLogsItsPrefixAndGivesItsNeutralResult) {
  TempDir dir;
  auto no_table = dir.path() / "empty.db";
  auto no_folder = dir.path() / "missing" / "totp_table.db";
  LogCapture log;
  EXPECT_EQ(get_totp_secret_data(no_table), std::nullopt);
  EXPECT_FALSE(change_totp_data(no_table));
  EXPECT_FALSE(add_login_data(no_folder));
  EXPECT_EQ(check_user_totp_for_login("123456", no_table, system_clock::now()).outcome,
            TotpOutcome::no_record);
  EXPECT_TRUE(log.contains("ERROR:root:get_totp_secret_data: no such table: login_data"));
  EXPECT_TRUE(log.contains("ERROR:root:change_totp_data: no such table: login_data"));
  EXPECT_EQ(log.count_prefix("ERROR:root:add_login_data: "), 1u);
  EXPECT_EQ(log.lines().size(), 4u);
}

}  // namespace
}  // namespace quillet::testing
