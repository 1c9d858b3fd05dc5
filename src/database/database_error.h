#pragma once

#include <stdexcept>
#include <string>

namespace orsanel {

// Any failure reported by SQLite, carrying SQLite's own message unchanged.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace orsanel
