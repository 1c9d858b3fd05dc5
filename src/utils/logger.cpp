#include "utils/logger.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "utils/environment.h"
#include "utils/helpers.h"
#include "utils/platform.h"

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

// Size-rotated file: app.log, then app.log.1 to app.log.N (spdlog's own sink names its
// copies app.1.log). Rotates before a line that would bring the file to the limit, never
// when the file is empty.
class RotatingLogSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingLogSink(std::filesystem::path path, std::size_t limit, std::size_t copies)
        : path_(std::move(path)), limit_(limit), copies_(copies)
    {
        open();
    }
    ~RotatingLogSink() override
    {
        if (file_) std::fclose(file_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (size_ > 0 && size_ + formatted.size() >= limit_) rotate();
        if (!file_) open();
        std::fwrite(formatted.data(), 1, formatted.size(), file_);
        size_ += formatted.size();
    }
    void flush_() override
    {
        if (file_) std::fflush(file_);
    }

private:
    std::filesystem::path copy_name(std::size_t n) const
    {
        return n == 0 ? path_ : std::filesystem::path(path_) += "." + std::to_string(n);
    }

    void open()
    {
        file_ = platform::open_file(path_, "ab");
        if (!file_) throw spdlog::spdlog_ex("Impossible d'ouvrir le journal " + path_utf8(path_), errno);
        std::error_code ec;
        auto size = std::filesystem::file_size(path_, ec);
        size_ = ec ? 0 : static_cast<std::size_t>(size);
    }

    void rotate()
    {
        std::fclose(file_);
        file_ = nullptr;
        std::error_code ec;
        std::filesystem::remove(copy_name(copies_), ec);
        for (std::size_t n = copies_; n > 0; --n) {
            if (std::filesystem::exists(copy_name(n - 1), ec)) std::filesystem::rename(copy_name(n - 1), copy_name(n), ec);
        }
        open();
    }

    std::filesystem::path path_;
    std::size_t limit_;
    std::size_t copies_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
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

    auto sink = std::make_shared<RotatingLogSink>(settings::LOG_DIR() / "app.log", kRotateAtBytes, kRotatedCopies);
    // Lines end in \n on every system (spdlog ends them in \r\n on Windows): the rotation limit and
    // whoever reads the log count the same bytes everywhere.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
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
