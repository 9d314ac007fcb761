// The two classes this library serves, with their registry identities.
#pragma once
#include <orvi/Com.h>

#include "com/ClassRegistry.h"

namespace orvi::server {

struct ServerClass {
    CLSID clsid;
    const char16_t* progId;
    const char16_t* versionIndependentProgId;
    const char16_t* friendlyName;
    com::CreateInstanceFn create;
};

constexpr int kServerClassCount = 2;
const ServerClass* serverClasses();  // kServerClassCount entries

}  // namespace orvi::server
