#include "host/cli/jsonvalue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sidecar {

namespace {

const TJsonValue kNull;

class TParser {
public:
    explicit TParser(const std::string& text) : text_(text) {}

    TJsonValue Document() {
        TJsonValue value = Value(0);
        SkipSpace();
        if (at_ != text_.size()) Fail("text after the end of the document");
        return value;
    }

private:
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void Fail(const char* what) const {
        throw TJsonError("JSON: " + std::string(what) + " at offset " + std::to_string(at_));
    }
    void SkipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool Take(char c) {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail((std::string("expected '") + c + "'").c_str());
    }
    bool Word(const char* word) {
        size_t length = std::char_traits<char>::length(word);
        if (text_.compare(at_, length, word) != 0) return false;
        at_ += length;
        return true;
    }

    TJsonValue Value(int depth) {
        if (depth > kMaxDepth) Fail("nesting too deep");
        SkipSpace();
        if (at_ >= text_.size()) Fail("unexpected end");
        char c = text_[at_];
        if (c == '{') return ObjectValue(depth);
        if (c == '[') return ArrayValue(depth);
        if (c == '"') return TJsonValue::String(StringText());
        if (Word("true")) return TJsonValue::Bool(true);
        if (Word("false")) return TJsonValue::Bool(false);
        if (Word("null")) return TJsonValue();
        return NumberValue();
    }

    TJsonValue ObjectValue(int depth) {
        ++at_;
        TJsonValue object = TJsonValue::Object();
        if (Take('}')) return object;
        do {
            SkipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') Fail("expected a member name");
            std::string name = StringText();
            Expect(':');
            object.Set(name, Value(depth + 1));
        } while (Take(','));
        Expect('}');
        return object;
    }

    TJsonValue ArrayValue(int depth) {
        ++at_;
        TJsonValue array = TJsonValue::Array();
        if (Take(']')) return array;
        do
            array.Append(Value(depth + 1));
        while (Take(','));
        Expect(']');
        return array;
    }

    TJsonValue NumberValue() {
        const char* start = text_.c_str() + at_;
        char* end = nullptr;
        double value = std::strtod(start, &end);
        if (end == start || !std::isfinite(value)) Fail("expected a value");
        at_ += size_t(end - start);
        return TJsonValue::Number(value);
    }

    void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | code >> 18);
            out += char(0x80 | (code >> 12 & 0x3F));
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    unsigned Hex4() {
        if (at_ + 4 > text_.size()) Fail("short \\u escape");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= unsigned(c - 'A' + 10);
            else
                Fail("bad \\u escape");
        }
        return code;
    }

    std::string StringText() {
        ++at_;
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) Fail("unterminated text");
            char c = text_[at_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) Fail("unterminated escape");
            char e = text_[at_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = Hex4();
                if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
                    at_ += 2;
                    unsigned low = Hex4();
                    if (low >= 0xDC00 && low < 0xE000)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                Fail("unknown escape");
            }
        }
    }

    const std::string& text_;
    size_t at_ = 0;
};

std::string NumberText(double value) {
    char text[40];
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

TJsonValue TJsonValue::Bool(bool value) {
    TJsonValue v;
    v.kind_ = TKind::Bool;
    v.bool_ = value;
    return v;
}

TJsonValue TJsonValue::Number(double value) {
    TJsonValue v;
    v.kind_ = TKind::Number;
    v.number_ = value;
    return v;
}

TJsonValue TJsonValue::String(const std::string& value) {
    TJsonValue v;
    v.kind_ = TKind::String;
    v.text_ = value;
    return v;
}

TJsonValue TJsonValue::Array() {
    TJsonValue v;
    v.kind_ = TKind::Array;
    return v;
}

TJsonValue TJsonValue::Object() {
    TJsonValue v;
    v.kind_ = TKind::Object;
    return v;
}

const TJsonValue& TJsonValue::operator[](const std::string& name) const {
    if (kind_ == TKind::Object)
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return items_[i];
    return kNull;
}

bool TJsonValue::Has(const std::string& name) const {
    if (kind_ != TKind::Object) return false;
    for (const std::string& member : names_)
        if (member == name) return true;
    return false;
}

TJsonValue& TJsonValue::Set(const std::string& name, TJsonValue value) {
    if (kind_ != TKind::Object) throw TJsonError("JSON: a member set on a value that is no object");
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return items_[i] = std::move(value);
    names_.push_back(name);
    items_.push_back(std::move(value));
    return items_.back();
}

TJsonValue& TJsonValue::Append(TJsonValue value) {
    if (kind_ != TKind::Array) throw TJsonError("JSON: an item appended to a value that is no array");
    items_.push_back(std::move(value));
    return items_.back();
}

std::string TJsonValue::Text(int indent) const {
    const std::string inner(size_t(indent + 2), ' '), outer(size_t(indent), ' ');
    switch (kind_) {
    case TKind::Null:
        return "null";
    case TKind::Bool:
        return bool_ ? "true" : "false";
    case TKind::Number:
        return NumberText(number_);
    case TKind::String:
        return JsonQuoted(text_);
    case TKind::Array: {
        if (items_.empty()) return "[]";
        std::string text = "[\n";
        for (size_t i = 0; i < items_.size(); ++i)
            text += inner + items_[i].Text(indent + 2) + (i + 1 < items_.size() ? ",\n" : "\n");
        return text + outer + "]";
    }
    case TKind::Object: {
        if (items_.empty()) return "{}";
        std::string text = "{\n";
        for (size_t i = 0; i < items_.size(); ++i)
            text += inner + JsonQuoted(names_[i]) + ": " + items_[i].Text(indent + 2) +
                    (i + 1 < items_.size() ? ",\n" : "\n");
        return text + outer + "}";
    }
    }
    return "null";
}

TJsonValue ParseJson(const std::string& text) {
    return TParser(text).Document();
}

std::string JsonQuoted(const std::string& text) {
    std::string json = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (uint8_t(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(uint8_t(c)));
                json += escape;
            } else {
                json += c;
            }
        }
    }
    return json + "\"";
}

} // namespace sidecar
