#include "utils/keychain_backend.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "utils/helpers.h"
#include "utils/platform.h"

namespace orsanel {

namespace {

using namespace std::chrono_literals;

bool env_set(const char* name)
{
    const auto value = platform::get_env(name);
    return value && !value->empty();
}

// Why no D-Bus session bus can be reached, or empty text when one may be. The Secret Service
// lives on that bus; without it the library would only fail later, or try to start a bus.
std::string missing_session_bus()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    if (env_set("DBUS_SESSION_BUS_ADDRESS")) return {};
    if (const auto runtime = platform::get_env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        std::error_code ec;
        if (std::filesystem::is_socket(path_from_utf8(*runtime) / "bus", ec)) return {};
    }
    // With an X11 display the D-Bus library can start a session bus of its own.
    if (env_set("DISPLAY")) return {};
    return "aucun bus de session D-Bus n'est joignable (DBUS_SESSION_BUS_ADDRESS absent)";
#else
    return {};
#endif
}

// Every job runs on the application's thread: the library's job queue has no locking and is
// bound to the thread of its first job.
void check_calling_context()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) throw std::runtime_error("l'application Qt n'est pas initialisee");
    if (QThread::currentThread() != app->thread()) {
        throw std::runtime_error("appel hors du fil principal de l'application");
    }
    if (std::string why = missing_session_bus(); !why.empty()) throw std::runtime_error(why);
}

std::string job_error_text(const QKeychain::Job& job)
{
    const QString text = job.errorString().trimmed();
    if (!text.isEmpty()) return text.toStdString();
    return "erreur " + std::to_string(static_cast<int>(job.error()));
}

template <class JobType>
std::unique_ptr<JobType> make_job(const std::string& service, const std::string& account)
{
    auto job = std::make_unique<JobType>(QString::fromStdString(service));
    job->setAutoDelete(false);
    // Never the library's plain-text settings file: the key stays in the secure store or nowhere.
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(account));
    return job;
}

// Starts the job and waits for its end in a local event loop. When it does not end in time
// it is left to finish on its own (it then deletes itself) and the wait fails.
template <class JobType>
void run_job(std::unique_ptr<JobType>& job, std::chrono::milliseconds timeout)
{
    bool finished = false;
    {
        QEventLoop loop;
        // The loop is the context: a job that ends after a timed-out wait reaches nothing.
        QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&finished, &loop] {
            finished = true;
            loop.quit();
        });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout);
        job->start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (finished) return;
        const bool timed_out = !timer.isActive();
        job->setAutoDelete(true);
        job.release();
        if (timed_out) {
            throw std::runtime_error("le gestionnaire d'identifiants n'a pas repondu en " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                                     " s");
        }
    }
    throw std::runtime_error("l'attente du gestionnaire d'identifiants a ete interrompue");
}

}  // namespace

KeychainBackend::KeychainBackend(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::chrono::milliseconds KeychainBackend::default_timeout()
{
    if (env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) return 120s;
    return 15s;
}

std::optional<std::string> KeychainBackend::read(const std::string& service, const std::string& account)
{
    check_calling_context();
    auto job = make_job<QKeychain::ReadPasswordJob>(service, account);
    run_job(job, timeout_);
    switch (job->error()) {
    case QKeychain::NoError:
        return job->textData().toStdString();
    case QKeychain::EntryNotFound:
        return std::nullopt;
    default:
        throw std::runtime_error(job_error_text(*job));
    }
}

void KeychainBackend::write(const std::string& service, const std::string& account, const std::string& secret)
{
    check_calling_context();
    auto job = make_job<QKeychain::WritePasswordJob>(service, account);
    job->setTextData(QString::fromStdString(secret));
    run_job(job, timeout_);
    if (job->error() != QKeychain::NoError) throw std::runtime_error(job_error_text(*job));
}

void KeychainBackend::remove(const std::string& service, const std::string& account)
{
    check_calling_context();
    auto job = make_job<QKeychain::DeletePasswordJob>(service, account);
    run_job(job, timeout_);
    const QKeychain::Error error = job->error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
        throw std::runtime_error(job_error_text(*job));
    }
}

std::string KeychainBackend::name() const
{
#if defined(Q_OS_WIN)
    return "QtKeychain (Windows Credential Manager)";
#elif defined(Q_OS_DARWIN)
    return "QtKeychain (macOS Keychain)";
#else
    if (std::string why = missing_session_bus(); !why.empty()) throw std::runtime_error(why);
    return "QtKeychain (Secret Service D-Bus)";
#endif
}

}  // namespace orsanel
