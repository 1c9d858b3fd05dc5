// fake_registry: serves made-up Sirene establishments and BODACC records on 127.0.0.1, so the
// application can be tried end to end without the real registries.
//
//   fake_registry [--port N] [--count N] [--seed N] [--from YYYY-MM-DD] [--to YYYY-MM-DD]
//                 [--departments 69,2A,...] [--api-key KEY] [--naf2025] [--switched] [--no-quota] [--naive]
//                 [--bodacc-latency-ms N]
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "fake_registry.h"

namespace {

void usage()
{
    std::cerr << "usage: fake_registry [--port N] [--count N] [--seed N] [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
                 "                     [--departments 69,2A,...] [--api-key KEY] [--naf2025] [--switched]\n"
                 "                     [--no-quota] [--naive] [--bodacc-latency-ms N]\n"
                 "  --naf2025   establishments carry activitePrincipaleNAF25Etablissement\n"
                 "  --switched  INSEE has switched: current periods carry their NAF 2025 code\n"
                 "  --no-quota  no quota of 30 requests a minute per key\n"
                 "  --naive     current period only, stable order, no quota (the old stand-in)\n"
                 "  --bodacc-latency-ms N  the BODACC service waits N ms before each answer\n";
}

std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

#ifdef _WIN32
// Windows has no signal mask: a console control handler (Ctrl+C, Ctrl+Break, the console
// closed) wakes the main thread instead.
std::mutex stop_mutex;
std::condition_variable stop_wakeup;
bool stop_requested = false;

BOOL WINAPI on_console_event(DWORD)
{
    {
        std::lock_guard lock(stop_mutex);
        stop_requested = true;
    }
    stop_wakeup.notify_all();
    return TRUE;
}

void wait_for_stop()
{
    std::unique_lock lock(stop_mutex);
    stop_wakeup.wait(lock, [] { return stop_requested; });
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    int port = 8765;
    std::size_t count = 500;
    std::uint64_t seed = 1;
    std::string api_key;
    orsanel::fake::GeneratorOptions options;
    orsanel::fake::SireneBehaviour behaviour;
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // Lines end in \n alone, as on the other systems, for the programs that read this output.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    // Blocked before the server's threads start, so that they inherit the mask and only the
    // main thread's sigwait receives the signal.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
#endif
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
                return argv[++i];
            };
            if (arg == "--port") port = std::stoi(value());
            else if (arg == "--count") count = std::stoul(value());
            else if (arg == "--seed") seed = std::stoull(value());
            else if (arg == "--from") options.date_from = value();
            else if (arg == "--to") options.date_to = value();
            else if (arg == "--departments") options.departments = split_commas(value());
            else if (arg == "--api-key") api_key = value();
            else if (arg == "--naf2025") options.with_naf_2025 = true;
            else if (arg == "--switched") options.with_naf_2025 = behaviour.naf2025_switched = true;
            else if (arg == "--no-quota") behaviour.quota = 0;
            else if (arg == "--bodacc-latency-ms") behaviour.bodacc_latency = std::chrono::milliseconds(std::stoul(value()));
            else if (arg == "--naive") {
                behaviour.periods_match_any = false;
                behaviour.ties_change_order = false;
                behaviour.quota = 0;
            }
            else if (arg == "--help" || arg == "-h") { usage(); return 0; }
            else throw std::invalid_argument("unknown option " + arg);
        }
        orsanel::fake::FakeRegistry registry(port);
        registry.set_behaviour(behaviour);
        registry.set_establishments(orsanel::fake::generate_establishments(count, seed, options));
        if (!api_key.empty()) registry.require_api_key(api_key);

        std::cout << "Fake registry on " << registry.base_url() << ": " << count << " establishments created between "
                  << options.date_from << " and " << options.date_to << ".\n"
                  << "Point the application at it with:\n"
                  << "  export ORSANEL_SIRENE_BASE_URL=" << registry.sirene_base_url() << "\n"
                  << "  export ORSANEL_BODACC_RECORDS_URL=" << registry.bodacc_records_url() << "\n"
                  << (api_key.empty() ? "Any non-empty API key is accepted." : "Only the given API key is accepted.")
                  << " Stop with Ctrl+C.\n"
                  << std::flush;

#ifdef _WIN32
        wait_for_stop();
#else
        int received = 0;
        sigwait(&stop_signals, &received);
#endif
        std::cout << "Stopped after " << registry.request_count(orsanel::fake::Endpoint::Sirene) << " Sirene and "
                  << registry.request_count(orsanel::fake::Endpoint::Bodacc) << " BODACC requests.\n";
        return 0;
    } catch (const std::invalid_argument& e) {
        std::cerr << "fake_registry: " << e.what() << "\n";
        usage();
        return 2;
    } catch (const std::exception& e) {
        // Such as a port already in use: the server does not start.
        std::cerr << e.what() << "\n";
        return 1;
    }
}
