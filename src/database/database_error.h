#pragma once

#include <stdexcept>
#include <string>

namespace orsanel {

// Any failure reported by the engine. SQLite's carry its own message and result code unchanged.
// The server's carry its message, the SQLSTATE it gave (empty for SQLite), and as code the
// SQLite result code nearest in meaning (a broken constraint is SQLITE_CONSTRAINT, a lock wait
// given up SQLITE_BUSY, a lost or refused connection SQLITE_CANTOPEN...), so that callers
// written against the codes keep working.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int code, std::string sqlstate = {})
        : std::runtime_error(message), code_(code), sqlstate_(std::move(sqlstate))
    {
    }
    int code() const { return code_; }
    const std::string& sqlstate() const { return sqlstate_; }

private:
    int code_;
    std::string sqlstate_;
};

}  // namespace orsanel
