#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QByteArray>

#include "services/scheduler_service.h"

namespace orsanel::test {

// A stand-in `systemctl` put first on PATH for the life of the object (POSIX systems): it keeps
// whether the timer is enabled in a file, logs each call on a line, and answers as an absent user
// manager ("absent") or a refused enable ("refuse") when those flags are set.
class FakeSystemctl {
public:
    FakeSystemctl();
    ~FakeSystemctl();
    FakeSystemctl(const FakeSystemctl&) = delete;
    FakeSystemctl& operator=(const FakeSystemctl&) = delete;

    // A Linux scheduler that finds this stand-in and writes its units under units().
    SchedulerService linux_service(const std::string& program = "/opt/Orsanel app/orsanel") const;
    const std::filesystem::path& units() const { return units_; }
    // The calls made since the last look, without the read-only probes.
    std::vector<std::string> calls();
    void flag(const char* name, bool on);

private:
    std::filesystem::path folder_;
    std::filesystem::path units_;
    QByteArray saved_path_;
};

}  // namespace orsanel::test
