// A library with its own copy of the C++ library that throws what the component's code can.
#include <new>
#include <stdexcept>
#include <string>

extern "C" __attribute__((visibility("default"))) void runtimeTestThrow(int kind)
{
    if (kind == 0) throw std::bad_alloc();
    if (kind == 1) throw std::length_error("length");
    std::string text;
    text.reserve(text.max_size() + 1);  // the library's own copy throws
}

// Unwinds the caller's exception through this library's frames.
extern "C" __attribute__((visibility("default"))) void runtimeTestCallThrough(void (*callback)())
{
    std::string held(64, 'x');
    callback();
}
