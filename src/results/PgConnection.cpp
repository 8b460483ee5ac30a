// A line's results on a PostgreSQL server, through libpqxx: the same
// statements as the SQLite file ($1-style parameters).  libpqxx reports
// failures by exception; they are caught here and become Error().
#include "results/Database.h"

#include <pqxx/pqxx>

namespace db {

namespace {

// The migrations of all writers of a line take turns under this advisory lock.
constexpr long long kMigrationLockKey = 0x5A414E5455LL;

// The target without a password ("postgresql://user:secret@host/db" -> "postgresql://user@host/db").
std::string WithoutPassword(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t at = url.find('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme) return url;
    const std::size_t colon = url.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon) + url.substr(at);
}

class Postgres final : public Connection {
public:
    explicit Postgres(const std::string& url) : m_name(WithoutPassword(url)) {}

    bool Connect(const std::string& url, std::string* why) {
        try {
            m_conn = std::make_unique<pqxx::connection>(url);
            m_tx = std::make_unique<pqxx::nontransaction>(*m_conn);
            return true;
        } catch (const std::exception& e) {
            if (why) *why = "cannot reach the results server " + m_name + ": " + Trimmed(e.what());
            return false;
        }
    }

    bool Exec(std::string_view sql) override {
        try {
            m_tx->exec(std::string(sql));
            return true;
        } catch (const std::exception& e) {
            m_error = Trimmed(e.what());
            return false;
        }
    }

    bool Run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* out) override {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> ptrs(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Value& v = params[i];
            if (const auto* n = std::get_if<long long>(&v))
                texts[i] = std::to_string(*n);
            else if (const auto* d = std::get_if<double>(&v))
                texts[i] = std::to_string(*d);
            else if (const auto* s = std::get_if<std::string>(&v))
                texts[i] = *s;
            else
                continue;
            ptrs[i] = texts[i].c_str();
        }
        try {
            const pqxx::result r = m_tx->exec_params(std::string(sql), pqxx::prepare::make_dynamic_params(ptrs));
            if (out)
                for (const auto& row : r) {
                    Row o;
                    for (const auto& f : row)
                        if (f.is_null())
                            o.emplace_back();
                        else
                            o.emplace_back(std::string(f.c_str(), f.size()));
                    out->push_back(std::move(o));
                }
            return true;
        } catch (const std::exception& e) {
            m_error = Trimmed(e.what());
            return false;
        }
    }

    bool Begin() override { return Exec("BEGIN"); }
    bool Commit() override { return Exec("COMMIT"); }
    void Rollback() override { Exec("ROLLBACK"); }
    bool MigrationLock(bool take) override {
        return Run(take ? "SELECT pg_advisory_lock($1)" : "SELECT pg_advisory_unlock($1)", {Int(kMigrationLockKey)},
                   nullptr);
    }
    const std::string& Error() const override { return m_error; }
    std::string_view Kind() const override { return "postgresql"; }
    const std::string& Name() const override { return m_name; }

private:
    static std::string Trimmed(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }
    std::string m_name;
    std::unique_ptr<pqxx::connection> m_conn;
    std::unique_ptr<pqxx::nontransaction> m_tx;  // statements go as they are; BEGIN and COMMIT are ours
    std::string m_error;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(const std::string& url, std::string* why) {
    auto c = std::make_unique<Postgres>(url);
    if (!c->Connect(url, why)) return nullptr;
    return c;
}

}  // namespace db
