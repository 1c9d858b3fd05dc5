/*
 * Tests and the generated script share state through files in one folder: the script appends to
 * calls and creates or deletes enabled, while flag() sets the files that make it fail. The
 * constructor saves PATH before putting that folder first, and the destructor restores it, so a
 * service from linux_service() reaches the script only while this object lives.
 */
#include "support/fake_systemctl.h"

#include "support/test_environment.h"

namespace orsanel::test {

namespace fs = std::filesystem;

FakeSystemctl::FakeSystemctl()
    : folder_(make_temp_dir("systemctl")), units_(make_temp_dir("units") / "systemd" / "user")
{
    const fs::path tool = folder_ / "systemctl";
    // The folder stands in single quotes, so its path can't contain one. Calls are logged before
    // --user is checked, so refused calls are recorded too.
    write_file(tool, "#!/bin/sh\n"
                     "d='" + folder_.string() + "'\n"
                     "echo \"$*\" >> \"$d/calls\"\n"
                     "[ \"$1\" = --user ] || { echo 'gestionnaire systeme refuse' >&2; exit 2; }\n"
                     "shift\n"
                     "case \"$1\" in\n"
                     "show-environment) [ -f \"$d/absent\" ] && { echo 'Failed to connect to bus: No medium found' >&2; exit 1; }; echo HOME=/home/test; exit 0;;\n"
                     "daemon-reload) exit 0;;\n"
                     "is-enabled) [ -f \"$d/enabled\" ] && { echo enabled; exit 0; }; echo disabled; exit 1;;\n"
                     "enable) [ -f \"$d/refuse\" ] && { echo 'Failed to enable unit: Access denied' >&2; exit 1; }; touch \"$d/enabled\"; exit 0;;\n"
                     "disable) rm -f \"$d/enabled\"; exit 0;;\n"
                     "restart) exit 0;;\n"
                     "esac\n"
                     "exit 1\n");
    fs::permissions(tool, fs::perms::owner_all);
    saved_path_ = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(folder_.string()) + ":" + saved_path_);
}

FakeSystemctl::~FakeSystemctl() { qputenv("PATH", saved_path_); }

SchedulerService FakeSystemctl::linux_service(const std::string& program) const
{
    SchedulerService::System system;
    system.is_windows = [] { return false; };
    system.is_linux = [] { return true; };
    system.executable_path = [program] { return program; };
    // The lambda holds its own copy of the path rather than a pointer to this object.
    const fs::path units = units_;
    system.unit_folder = [units] { return units; };
    return SchedulerService(system);
}

std::vector<std::string> FakeSystemctl::calls()
{
    std::vector<std::string> lines;
    const std::string text = read_file(folder_ / "calls");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line != "--user show-environment" && line != "--user is-enabled orsanel.timer") lines.push_back(line);
    }
    // Deleting the log makes the next look start from here; enabled and the flags stay.
    fs::remove(folder_ / "calls");
    return lines;
}

void FakeSystemctl::flag(const char* name, bool on)
{
    if (on) {
        // The script tests only whether the file exists, so it can be empty.
        write_file(folder_ / name, "");
    } else {
        fs::remove(folder_ / name);
    }
}

}  // namespace orsanel::test
