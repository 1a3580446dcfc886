#pragma once
// A small JSON document model for the files sidecar-host keeps (the scan cache): parsed into
// values, written back with two-space indentation. Numbers are doubles; texts are UTF-8 as given.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sidecar {

class TJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TJsonValue {
public:
    enum class TKind { Null, Bool, Number, String, Array, Object };

    TJsonValue() = default;
    static TJsonValue Bool(bool value);
    static TJsonValue Number(double value);
    static TJsonValue String(const std::string& value);
    static TJsonValue Array();
    static TJsonValue Object();

    TKind Kind() const { return kind_; }
    bool IsObject() const { return kind_ == TKind::Object; }
    bool IsArray() const { return kind_ == TKind::Array; }

    // Typed reads with a fallback for a missing member or another kind.
    bool AsBool(bool fallback = false) const { return kind_ == TKind::Bool ? bool_ : fallback; }
    double AsNumber(double fallback = 0) const { return kind_ == TKind::Number ? number_ : fallback; }
    std::string AsString(const std::string& fallback = std::string()) const {
        return kind_ == TKind::String ? text_ : fallback;
    }
    const std::vector<TJsonValue>& Items() const { return items_; }

    // Object members in the order they were set; a missing member reads as null.
    const TJsonValue& operator[](const std::string& name) const;
    bool Has(const std::string& name) const;
    TJsonValue& Set(const std::string& name, TJsonValue value);
    TJsonValue& Append(TJsonValue value);

    std::string Text(int indent = 0) const;

private:
    TKind kind_ = TKind::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string text_;
    std::vector<TJsonValue> items_;  // array items, or object values
    std::vector<std::string> names_; // object member names, beside items_
};

// Raises TJsonError with the offset of what is wrong.
TJsonValue ParseJson(const std::string& text);

// "text" with JSON escapes.
std::string JsonQuoted(const std::string& text);

} // namespace sidecar
