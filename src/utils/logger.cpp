#include "utils/logger.h"

#include <mutex>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "config/settings.h"

namespace orsanel {

namespace {

constexpr std::size_t kRotateAtBytes = 1000000;
constexpr std::size_t kRotatedCopies = 3;

// Level names in capitals, as the compiled spdlog ignores SPDLOG_LEVEL_NAMES.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        std::string_view name;
        switch (msg.level) {
        case spdlog::level::trace: name = "TRACE"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        case spdlog::level::info: name = "INFO"; break;
        case spdlog::level::warn: name = "WARNING"; break;
        case spdlog::level::err: name = "ERROR"; break;
        case spdlog::level::critical: name = "CRITICAL"; break;
        default: name = "NOTSET"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

struct LogState {
    std::mutex mutex;
    spdlog::sink_ptr sink;  // the one file output, shared by every named log
};

LogState& state()
{
    static LogState s;
    return s;
}

}  // namespace

void setup_logging()
{
    auto& s = state();
    std::filesystem::create_directories(settings::LOG_DIR());
    std::lock_guard lock(s.mutex);
    if (s.sink) return;

    // spdlog rotates when size + line > max and never on an empty file, so a maximum one
    // byte below the limit rotates exactly when the new line would reach it.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (settings::LOG_DIR() / "app.log").string(), kRotateAtBytes - 1, kRotatedCopies, false);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<UpperLevelFlag>('L');
    formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e | %L | %n | %v");
    sink->set_formatter(std::move(formatter));
    sink->set_level(spdlog::level::info);
    s.sink = sink;

    // Logs created before the file existed start writing to it now.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
        if (logger->name().empty()) return;  // spdlog's own console logger stays unused
        logger->sinks().push_back(sink);
    });
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& name)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto existing = spdlog::get(name)) return existing;
    std::vector<spdlog::sink_ptr> sinks;
    if (s.sink) sinks.push_back(s.sink);
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    return logger;
}

void shutdown_logging()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    spdlog::drop_all();
    s.sink.reset();
}

}  // namespace orsanel
