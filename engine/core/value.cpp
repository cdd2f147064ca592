/*
 * Implements a script-style dynamic value and the ordered table behind it. Reads are forgiving: a
 * wrong type or a missing field yields nil or the caller's default, so lookups can be chained. A
 * Value forwards table work to its shared Table, which is why set and push are const: they change
 * the table, not the handle. Table::set keeps the sequence length current as it goes, while insert
 * and removeAt write the map directly and recount afterwards.
 */
#include "engine/core/value.h"
#include "engine/core/checked_int.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace eng {

namespace {
// tablePtr returns a reference, so the no-table case needs a null pointer that outlives the call.
const TablePtr kNoTable;
}

Value::Value(TablePtr t) {
    // A null pointer becomes nil, so methods that have tested isTable can dereference without a
    // second check.
    if (t) v_ = std::move(t);
}

Value Value::table() { return Value(std::make_shared<Table>()); }

Value Value::table(std::initializer_list<std::pair<Key, Value>> pairs) {
    auto t = std::make_shared<Table>();
    for (auto& [k, v] : pairs) t->set(k, v);
    return Value(t);
}

Value Value::array(std::initializer_list<Value> items) {
    auto t = std::make_shared<Table>();
    t->arrayHint = true;
    // A nil item stores nothing and leaves the length alone, so the next item takes its slot: {1,
    // nil, 2} becomes 1, 2.
    for (auto& v : items) t->push(v);
    return Value(t);
}

bool Value::truthy() const {
    if (isNil()) return false;
    if (isBool()) return std::get<bool>(v_);
    return true;
}

bool Value::asBool(bool def) const { return isBool() ? std::get<bool>(v_) : def; }

std::optional<double> parseNumber(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r')) --e;
    if (b == e) return std::nullopt;
    size_t i = b;
    if (s[i] == '+' || s[i] == '-') ++i;
    size_t digits = 0, dots = 0;
    for (size_t j = i; j < e; ++j) {
        if (s[j] >= '0' && s[j] <= '9') ++digits;
        else if (s[j] == '.') ++dots;
        else return std::nullopt;
    }
    // "5." and ".5" pass, while "." and "1.2.3" do not; the loop above has already turned "1e5"
    // away.
    if (digits == 0 || dots > 1) return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise.
    std::string copy(s.substr(b, e - b));
    return std::strtod(copy.c_str(), nullptr);
}

std::string formatNumber(double n) {
    if (std::isnan(n)) return "nan";
    if (std::isinf(n)) return n > 0 ? "inf" : "-inf";
    // Below 2^53 a whole double converts to an integer exactly, so 12.0 is written "12"; larger
    // ones take the path below.
    if (n == std::floor(n) && std::fabs(n) < 9.007199254740992e15) {
        return std::to_string(static_cast<long long>(n));
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", n);
    // Prefer the shortest text that reads back the same.
    for (int prec = 1; prec <= 17; ++prec) {
        char shortBuf[32];
        std::snprintf(shortBuf, sizeof shortBuf, "%.*g", prec, n);
        if (std::strtod(shortBuf, nullptr) == n) return shortBuf;
    }
    return buf;
}

bool Value::isNumeric() const {
    if (isNumber()) return true;
    if (isString()) return parseNumber(std::get<std::string>(v_)).has_value();
    return false;
}

double Value::asNumber(double def) const {
    if (isNumber()) return std::get<double>(v_);
    if (isString()) {
        if (auto n = parseNumber(std::get<std::string>(v_))) return *n;
    }
    return def;
}

int64_t Value::asInt(int64_t def) const {
    // Tested first so that a non-number gives def rather than asNumber's own default of 0.
    if (!isNumeric()) return def;
    return checkedInt(asNumber()).value_or(def);
}

std::string Value::asString(const std::string& def) const {
    if (isString()) return std::get<std::string>(v_);
    if (isNumber()) return formatNumber(std::get<double>(v_));
    return def;
}

const TablePtr& Value::tablePtr() const {
    if (isTable()) return std::get<TablePtr>(v_);
    return kNoTable;
}

Value Value::operator[](const Key& k) const {
    if (!isTable()) return Value();
    return std::get<TablePtr>(v_)->get(k);
}

Value Value::path(std::string_view dotted) const {
    Value cur = *this;
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t dot = dotted.find('.', start);
        std::string_view part = dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Steps are text keys, so "list.1" looks up the text "1" and not slot 1.
        cur = cur[std::string(part)];
        if (cur.isNil() || dot == std::string_view::npos) return cur;
        start = dot + 1;
    }
    return cur;
}

void Value::set(const Key& k, Value v) const {
    if (!isTable()) {
        assert(!"Value::set on a non-table");
        return;
    }
    std::get<TablePtr>(v_)->set(k, std::move(v));
}

int64_t Value::length() const { return isTable() ? std::get<TablePtr>(v_)->length() : 0; }

void Value::push(Value v) const {
    if (isTable()) std::get<TablePtr>(v_)->push(std::move(v));
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

bool looseEquals(const Value& a, const Value& b) {
    // At least one side must be a real number: 1 equals "1.0", but the texts "1" and "1.0" differ.
    if (a.isNumeric() && b.isNumeric() && (a.isNumber() || b.isNumber())) return a.asNumber() == b.asNumber();
    return a == b;
}

Value Value::deepCopy() const {
    if (!isTable()) return *this;
    auto src = tablePtr();
    auto t = std::make_shared<Table>();
    t->arrayHint = src->arrayHint;
    // A table reachable through two fields comes out as two separate copies.
    for (auto& [k, v] : *src) t->set(k, v.deepCopy());
    return Value(t);
}

const char* Value::typeName() const {
    switch (type()) {
        case Type::Nil: return "nil";
        case Type::Bool: return "boolean";
        case Type::Number: return "number";
        case Type::String: return "string";
        case Type::Table: return "table";
    }
    return "?";
}

Value Table::get(const Key& k) const {
    auto it = map_.find(k);
    return it == map_.end() ? Value() : it->second;
}

void Table::set(const Key& k, Value v) {
    const bool seq = k.isInt() && k.asInt() >= 1;
    if (v.isNil()) {
        map_.erase(k);
        // Removing inside the run cuts it: with 1..5 present, removing 3 gives length 2 though 4
        // and 5 stay in the map. Setting 3 again joins them and the length is back to 5.
        if (seq && k.asInt() <= len_) len_ = k.asInt() - 1;
        return;
    }
    map_[k] = std::move(v);
    if (seq && k.asInt() == len_ + 1) {
        // Filling the slot after the border may join a run that was already there.
        ++len_;
        while (map_.count(Key(len_ + 1))) ++len_;
    }
}

void Table::recomputeLength() {
    len_ = 0;
    while (map_.count(Key(len_ + 1))) ++len_;
}

void Table::insert(int64_t pos, Value v) {
    int64_t n = length();
    if (pos < 1) pos = 1;
    if (pos > n + 1) pos = n + 1;
    // Runs from the top down so that a slot is moved before it is overwritten: with n = 3 and pos
    // = 2, 3 goes to 4, then 2 to 3.
    for (int64_t i = n; i >= pos; --i) map_[Key(i + 1)] = map_[Key(i)];
    if (v.isNil()) map_.erase(Key(pos));
    else map_[Key(pos)] = std::move(v);
    // The writes above bypass set, so len_ is stale until this recount; a nil inserted in the
    // middle leaves a hole and a shorter length.
    recomputeLength();
}

Value Table::removeAt(int64_t pos) {
    int64_t n = length();
    if (pos < 1 || pos > n) return Value();
    Value out = get(Key(pos));
    // Runs upwards, the opposite of insert, and leaves a duplicate in slot n that the erase below
    // takes away.
    for (int64_t i = pos; i < n; ++i) map_[Key(i)] = map_[Key(i + 1)];
    map_.erase(Key(n));
    recomputeLength();
    return out;
}

}  // namespace eng
