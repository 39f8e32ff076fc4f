#include "access/login_record.h"

#include "access/totp_secret.h"
#include "store/database.h"

namespace quillet {

void to_json(Json& json, const LoginRecord& record) {
  json = Json{{"value", optional_json(record.value)},
              {"key", optional_json(record.key)},
              {"qr_code", optional_json(record.qr_code)}};
}

bool add_login_data(const std::filesystem::path& db) {
  return run_guarded("add_login_data", false, [&] {
    std::optional<NewSecret> fresh = generate_random_secret();
    if (!fresh) return false;  // the maker has said why
    Database database(db);
    database.begin();
    database.execute("INSERT INTO login_data (value, key, qr_code) VALUES (?, ?, ?)",
                     {std::string("totp"), fresh->secret, fresh->uri});
    database.commit();
    return true;
  });
}

bool change_totp_data(const std::filesystem::path& db) {
  return run_guarded("change_totp_data", false, [&] {
    std::optional<NewSecret> fresh = generate_random_secret();
    if (!fresh) return false;  // the maker has said why; the record stays as it was
    Database database(db);
    database.begin();
    int changed = database.execute("UPDATE login_data SET key = ?, qr_code = ? WHERE value = ?",
                                   {fresh->secret, fresh->uri, std::string("totp")});
    database.commit();
    return changed > 0;
  });
}

std::optional<LoginRecord> get_totp_secret_data(const std::filesystem::path& db) {
  return run_guarded("get_totp_secret_data", std::optional<LoginRecord>{},
                     [&]() -> std::optional<LoginRecord> {
                       Database database(db);
                       std::vector<Row> rows = database.query("SELECT * FROM login_data");
                       if (rows.empty()) return std::nullopt;
                       const Row& first = rows.front();
                       return LoginRecord{first.optional_text("value"), first.optional_text("key"),
                                          first.optional_text("qr_code")};
                     });
}

}  // namespace quillet
