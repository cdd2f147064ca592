#pragma once
// The dynamic value the app's records are made of: nil, boolean, number, text
// or table. Tables are held by reference, so two holders of one table see each
// other's changes (PLAYER.config is DT.config), and a field that was never set
// is nil, which is not the same as an empty table or an empty text.
//
// One rule compares numbers with numeric texts everywhere (looseEquals and
// asNumber): a text that is a whole decimal number, optionally signed, with
// optional surrounding blanks, or a decimal with a point, equals the number it
// spells; any other text is not a number. Backends send ids both ways.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace eng {

class Table;
using TablePtr = std::shared_ptr<Table>;

// A table key: a whole number or a text. Integral numbers used as keys are
// whole-number keys, so t[1] and t[1.0] are one slot; t["1"] is another.
class Key {
public:
    Key(int v) : v_(static_cast<int64_t>(v)) {}
    Key(int64_t v) : v_(v) {}
    Key(const char* s) : v_(std::string(s)) {}
    Key(std::string s) : v_(std::move(s)) {}
    Key(std::string_view s) : v_(std::string(s)) {}

    bool isInt() const { return std::holds_alternative<int64_t>(v_); }
    int64_t asInt() const { return std::get<int64_t>(v_); }
    const std::string& asString() const { return std::get<std::string>(v_); }
    // Text form for JSON object keys and diagnostics.
    std::string str() const { return isInt() ? std::to_string(asInt()) : asString(); }

    friend bool operator<(const Key& a, const Key& b) { return a.v_ < b.v_; }
    friend bool operator==(const Key& a, const Key& b) { return a.v_ == b.v_; }

private:
    std::variant<int64_t, std::string> v_;
};

class Value {
public:
    enum class Type { Nil, Bool, Number, String, Table };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int n) : v_(static_cast<double>(n)) {}
    Value(unsigned n) : v_(static_cast<double>(n)) {}
    Value(long n) : v_(static_cast<double>(n)) {}
    Value(long long n) : v_(static_cast<double>(n)) {}
    Value(unsigned long n) : v_(static_cast<double>(n)) {}
    Value(double n) : v_(n) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(TablePtr t);

    // A fresh empty table. With pairs: a table holding them.
    static Value table();
    static Value table(std::initializer_list<std::pair<Key, Value>> pairs);
    // A fresh sequence 1..n of the given values.
    static Value array(std::initializer_list<Value> items = {});

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNil() const { return type() == Type::Nil; }
    bool isBool() const { return type() == Type::Bool; }
    bool isNumber() const { return type() == Type::Number; }
    bool isString() const { return type() == Type::String; }
    bool isTable() const { return type() == Type::Table; }

    // Truthiness as a script would see it: only nil and false are false.
    bool truthy() const;
    // The boolean itself; def for anything that is not a boolean.
    bool asBool(bool def = false) const;
    // A number, or a numeric text by the one rule; def otherwise.
    double asNumber(double def = 0) const;
    // Truncated toward zero; def for a non-number, NaN, or a number outside int64.
    int64_t asInt(int64_t def = 0) const;
    bool isNumeric() const;  // a number or a numeric text
    // A text, or a number written the way JSON writes it ("12", "1.5"); def otherwise.
    std::string asString(const std::string& def = "") const;
    // The table, or null.
    const TablePtr& tablePtr() const;
    Table* tableOrNull() const { return tablePtr().get(); }

    // Reading a field of a non-table, or an absent field, gives nil.
    Value operator[](const Key& k) const;
    Value get(const Key& k) const { return (*this)[k]; }
    // Path lookup "a.b.c"; nil as soon as a step is missing.
    Value path(std::string_view dotted) const;
    // Writing into a non-table is ignored (and reported in debug builds).
    void set(const Key& k, Value v) const;
    // Number of the sequence 1..n; 0 for a non-table.
    int64_t length() const;
    // Append at length()+1.
    void push(Value v) const;

    // Raw equality: same type and value; tables by identity.
    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

    // A deep copy of a table (a value for everything else).
    Value deepCopy() const;

    // Type name for diagnostics.
    const char* typeName() const;

private:
    std::variant<std::monostate, bool, double, std::string, TablePtr> v_;
};

// The one comparison rule of numbers and numeric texts.
bool looseEquals(const Value& a, const Value& b);
// Parses a numeric text by the one rule.
std::optional<double> parseNumber(std::string_view s);
// Writes a number as JSON would: whole numbers without a point.
std::string formatNumber(double n);

class Table {
public:
    using Map = std::map<Key, Value>;

    Value get(const Key& k) const;
    void set(const Key& k, Value v);  // nil removes
    bool has(const Key& k) const { return map_.count(k) != 0; }
    void remove(const Key& k) { set(k, Value()); }
    // The border of the sequence: the largest n with 1..n all present. Kept as
    // entries change, so pushing and walking a long list stay linear.
    int64_t length() const { return len_; }
    void push(Value v) { set(Key(length() + 1), std::move(v)); }
    // Insert at position pos (1-based), shifting the rest up.
    void insert(int64_t pos, Value v);
    // Remove position pos, shifting the rest down; returns the removed value.
    Value removeAt(int64_t pos);
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    void clear() {
        map_.clear();
        len_ = 0;
    }
    const Map& entries() const { return map_; }
    Map::const_iterator begin() const { return map_.begin(); }
    Map::const_iterator end() const { return map_.end(); }

    // Set when this table came from a JSON array, so an empty one writes back as [].
    bool arrayHint = false;

private:
    void recomputeLength();

    Map map_;
    int64_t len_ = 0;
};

}  // namespace eng
