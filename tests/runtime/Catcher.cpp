// A second library with its own copy of the C++ library that catches what the first one throws.
#include <new>
#include <stdexcept>

extern "C" void runtimeTestThrow(int kind);

// 1 for std::bad_alloc, 2 for std::length_error, 3 for anything else, 0 for nothing thrown.
extern "C" __attribute__((visibility("default"))) int runtimeTestCatch(int kind)
{
    try {
        runtimeTestThrow(kind);
    } catch (const std::bad_alloc&) {
        return 1;
    } catch (const std::length_error&) {
        return 2;
    } catch (...) {
        return 3;
    }
    return 0;
}
