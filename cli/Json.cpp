/*
 * Builds indented JSON by appending to one string. Each value first goes through prefix, which
 * writes the comma, line break, indent and key. The stack first_ holds a flag for each open object
 * or array that says whether its next item is the first; begin calls push a flag and end calls pop
 * it, so they must be paired. The caller passes a key inside an object and null inside an array.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>

namespace orviaudio {

void JsonWriter::prefix(const char* key)
{
    // Outside any object or array the stack is empty, so the outermost value gets no comma, break
    // or indent.
    if (!first_.empty()) {
        out_ += first_.back() ? "\n" : ",\n";
        first_.back() = false;
        out_.append(static_cast<std::size_t>(depth()) * 2, ' ');
    }
    if (key) out_ += quoted(key) + ": ";
}

std::string JsonWriter::quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void JsonWriter::beginObject(const char* key)
{
    prefix(key);
    out_ += "{";
    first_.push_back(true);
}

void JsonWriter::endObject()
{
    // A flag that is still true means nothing was written inside, and the result is "{}" on one
    // line.
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
        out_ += "\n";
        out_.append(static_cast<std::size_t>(depth()) * 2, ' ');
    }
    out_ += "}";
}

void JsonWriter::beginArray(const char* key)
{
    prefix(key);
    out_ += "[";
    first_.push_back(true);
}

void JsonWriter::endArray()
{
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
        out_ += "\n";
        out_.append(static_cast<std::size_t>(depth()) * 2, ' ');
    }
    out_ += "]";
}

void JsonWriter::string(const char* key, const std::string& value)
{
    prefix(key);
    out_ += quoted(value);
}

void JsonWriter::number(const char* key, long long value)
{
    prefix(key);
    out_ += std::to_string(value);
}

void JsonWriter::number(const char* key, double value)
{
    prefix(key);
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    char text[64];
    // Fifteen significant digits keep 0.1 as "0.1", without the tail of its binary value.
    std::snprintf(text, sizeof text, "%.15g", value);
    out_ += text;
}

void JsonWriter::boolean(const char* key, bool value)
{
    prefix(key);
    out_ += value ? "true" : "false";
}

void JsonWriter::null(const char* key)
{
    prefix(key);
    out_ += "null";
}

}  // namespace orviaudio
