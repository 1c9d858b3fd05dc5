#include "app/copy_store_command.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>

#include "database/database.h"
#include "config/settings.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

namespace {

constexpr const char* PASSWORD_REFUSED =
    "L'adresse du serveur contient un mot de passe, que la ligne de commande montrerait a tous les utilisateurs du "
    "poste : retirez-le de l'adresse et donnez-le par la variable d'environnement PGPASSWORD (ou le fichier de mots "
    "de passe de PostgreSQL).";

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// libpq decodes %XX in every part of a URI, parameter names included.
std::string percent_decoded(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

bool uri_has_password(std::string_view uri, std::size_t scheme_end)
{
    std::string_view rest = uri.substr(scheme_end);
    const std::size_t query = rest.find('?');
    // The password of "user:password@host", in the part before the path and the parameters.
    std::string_view authority = rest.substr(0, std::min(rest.find('/'), query));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        if (authority.substr(0, at).find(':') != std::string_view::npos) return true;
    }
    if (query == std::string_view::npos) return false;
    std::string_view parameters = rest.substr(query + 1);
    while (!parameters.empty()) {
        const std::size_t end = parameters.find('&');
        std::string_view parameter = parameters.substr(0, end);
        if (lower(percent_decoded(parameter.substr(0, parameter.find('=')))) == "password") return true;
        if (end == std::string_view::npos) break;
        parameters.remove_prefix(end + 1);
    }
    return false;
}

// Keyword/value pairs as libpq reads them: "key = value", a value in single quotes with
// backslash escapes, pairs apart by white space.
bool pairs_have_password(std::string_view text)
{
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    while (true) {
        skip_space();
        if (i >= text.size()) return false;
        const std::size_t key_start = i;
        while (i < text.size() && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (lower(std::string(text.substr(key_start, i - key_start))) == "password") return true;
        skip_space();
        if (i < text.size() && text[i] == '=') ++i;
        skip_space();
        if (i < text.size() && text[i] == '\'') {
            for (++i; i < text.size() && text[i] != '\''; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        }
    }
}

// The server's schema is made by Database when the database is empty; libpq finds the password
// in PGPASSWORD or its password file.
std::shared_ptr<Connection> open_server(const std::string& url)
{
    return Database(StoreAddress::postgres(url)).connect();
}

}  // namespace

std::optional<std::string> copy_store_target(int argc, char** argv)
{
    const std::string flag = COPY_STORE_ARGUMENT;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == flag) return i + 1 < argc ? std::string(argv[i + 1]) : std::string();
        if (argument.rfind(flag + "=", 0) == 0) return argument.substr(flag.size() + 1);
    }
    return std::nullopt;
}

void check_server_url(const std::string& url)
{
    std::string_view text = url;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    if (text.empty()) {
        throw StoreCopyError(std::string("Indiquez l'adresse du serveur apres ") + COPY_STORE_ARGUMENT +
                             ", par exemple postgresql://orsanel@serveur/orsanel.");
    }
    bool password = false;
    const std::string start = lower(std::string(text.substr(0, 13)));
    if (start.rfind("postgresql://", 0) == 0) {
        password = uri_has_password(text, 13);
    } else if (start.rfind("postgres://", 0) == 0) {
        password = uri_has_password(text, 11);
    } else {
        password = pairs_have_password(text);
    }
    if (password) throw StoreCopyError(PASSWORD_REFUSED);
}

StoreOpener server_store(const std::string& url)
{
    check_server_url(url);
    // The address holds no password: it may be named in messages as it is.
    return {"le serveur \"" + url + "\"", [url] { return open_server(url); }};
}

int run_copy_store(const StoreOpener& source, const StoreOpener& target, std::ostream& out, std::ostream& err)
{
    auto log = get_logger();
    try {
        out << "Copie de " << source.description << " vers " << target.description << "..." << std::endl;
        // A line per table and per hundredth of the whole, not per page: a large file makes
        // thousands of pages.
        const StoreTable* table = nullptr;
        std::int64_t shown_percent = -1;
        auto show = [&](const StoreCopyProgress& progress) {
            if (progress.table_total == 0) return;
            const std::int64_t percent = progress.done * 100 / progress.total;
            const bool finished = progress.table_done == progress.table_total;
            if (progress.table == table && percent == shown_percent && !finished) return;
            table = progress.table;
            shown_percent = percent;
            out << "  " << progress_text(progress) << std::endl;
        };
        const StoreCopyResult result = copy_store(source, target, show);
        out << "Copie terminee : " << result_text(result) << "." << std::endl;
        log->info("Copie de la base vers {} terminee : {} lignes", target.description, result.total);
        return 0;
    } catch (const std::exception& error) {
        err << "Copie impossible : " << error.what() << std::endl;
        log->error("Copie de la base vers {} impossible : {}", target.description, error.what());
        return 1;
    }
}

int copy_store_main(const std::string& url, std::ostream& out, std::ostream& err)
{
    StoreOpener target;
    try {
        target = server_store(url);
    } catch (const StoreCopyError& error) {
        err << "Copie impossible : " << error.what() << std::endl;
        return 1;
    }
    const std::filesystem::path local = settings::DB_PATH();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(local, ec)) {
        err << "Copie impossible : la base locale \"" << path_utf8(local) << "\" n'existe pas." << std::endl;
        return 1;
    }
    return run_copy_store(local_store(local), target, out, err);
}

}  // namespace orsanel
