#pragma once
// A thin SQLite wrapper: one connection, statements prepared with bound
// parameters only (no statement is ever built from request data).
//
//   cloud::Db db;
//   db.open(path);                       // false with db.error()
//   db.exec("CREATE TABLE ...");         // fixed schema text only
//   auto st = db.prepare("SELECT a FROM t WHERE b = ?");
//   st.bind(1, "x"); while (st.step()) st.text(0);
//
// Not thread-safe; the backend serialises access with its own mutex.

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace cloud {

class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    ~Stmt();
    Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
    Stmt& operator=(Stmt&&) = delete;
    Stmt(const Stmt&) = delete;

    bool ok() const { return st_ != nullptr; }
    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Stmt& bind(int index, int64_t number);
    Stmt& bind(int index, int number) { return bind(index, static_cast<int64_t>(number)); }
    Stmt& bindNull(int index);
    // True while a row is available; false at the end or on error.
    bool step();
    // Runs to completion; false on error.
    bool run();
    std::string text(int col) const;
    int64_t integer(int col) const;
    bool isNull(int col) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
    bool failed_ = false;
};

class Db {
public:
    Db() = default;
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    bool open(const std::string& path);
    void close();
    bool exec(const char* fixedSql);
    Stmt prepare(const char* fixedSql);
    int64_t lastInsertId() const;
    int changes() const;
    std::string error() const;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace cloud
