// A small JSON writer: objects and arrays, in the order the caller gives them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orviaudio {

class JsonWriter {
public:
    void beginObject(const char* key = nullptr);
    void endObject();
    void beginArray(const char* key = nullptr);
    void endArray();
    void string(const char* key, const std::string& value);
    void number(const char* key, long long value);
    void number(const char* key, double value);
    void boolean(const char* key, bool value);
    void null(const char* key);
    const std::string& text() const { return out_; }

private:
    void prefix(const char* key);
    static std::string quoted(const std::string& text);

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written yet
    int depth() const { return static_cast<int>(first_.size()); }
};

}  // namespace orviaudio
