// The object's mutex: recursive, so that an operation may call others of the same object.
#pragma once
#include <mutex>

namespace orvi::platform {

using RecursiveMutex = std::recursive_mutex;
using MutexLock = std::lock_guard<std::recursive_mutex>;

}  // namespace orvi::platform
