/*
 * Wraps one SQLite connection and its prepared statements with errors that stick. A failed prepare
 * gives a Stmt without a statement, and a failed bind or step sets failed_, after which step and
 * run refuse to go on. Callers can therefore chain binds and check the outcome of run at the end.
 */
#include "localcloud/server/db.h"

#include <sqlite3.h>

namespace cloud {

Stmt::~Stmt() {
    if (st_) sqlite3_finalize(st_);
}

Stmt& Stmt::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may dangle once bind returns.
    // Indexes start at 1.
    if (st_ && sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        failed_ = true;
    return *this;
}

Stmt& Stmt::bind(int index, int64_t number) {
    if (st_ && sqlite3_bind_int64(st_, index, number) != SQLITE_OK) failed_ = true;
    return *this;
}

Stmt& Stmt::bindNull(int index) {
    if (st_ && sqlite3_bind_null(st_, index) != SQLITE_OK) failed_ = true;
    return *this;
}

bool Stmt::step() {
    if (!st_ || failed_) return false;
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) failed_ = true;
    return false;
}

bool Stmt::run() {
    if (!st_ || failed_) return false;
    int rc;
    while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) failed_ = true;
    return !failed_;
}

std::string Stmt::text(int col) const {
    const unsigned char* p = sqlite3_column_text(st_, col);
    // SQL NULL comes back as an empty string; isNull tells the two apart.
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

int64_t Stmt::integer(int col) const { return sqlite3_column_int64(st_, col); }

bool Stmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Db::~Db() { close(); }

bool Db::open(const std::string& path) {
    close();
    // A failed open can leave a handle in db_, kept so that error() can read its message; the next
    // close releases it.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        return false;
    // Waits up to 5 seconds for another connection's lock before reporting busy.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // SQLite keeps this setting per connection, so each open sets it.
    exec("PRAGMA foreign_keys=ON");
    return true;
}

void Db::close() {
    // The v2 close defers the release until outstanding statements are finalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool Db::exec(const char* fixedSql) { return db_ && sqlite3_exec(db_, fixedSql, nullptr, nullptr, nullptr) == SQLITE_OK; }

Stmt Db::prepare(const char* fixedSql) {
    sqlite3_stmt* st = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, fixedSql, -1, &st, nullptr) != SQLITE_OK) return Stmt(db_, nullptr);
    return Stmt(db_, st);
}

int64_t Db::lastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

int Db::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

std::string Db::error() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }

}  // namespace cloud
