// Points the registry store at a fresh file for the scope, so tests never touch the user's.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace orvi::test {

class RegistryScope {
public:
    RegistryScope() : path_(dir_.file("registry"))
    {
        if (const char* old = std::getenv("ORVI_REGISTRY")) saved_ = old;
        ::setenv("ORVI_REGISTRY", path_.c_str(), 1);
    }
    ~RegistryScope()
    {
        if (saved_) ::setenv("ORVI_REGISTRY", saved_->c_str(), 1);
        else ::unsetenv("ORVI_REGISTRY");
    }
    RegistryScope(const RegistryScope&) = delete;
    RegistryScope& operator=(const RegistryScope&) = delete;
    const std::string& path() const { return path_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string path_;
    std::optional<std::string> saved_;
};

}  // namespace orvi::test
