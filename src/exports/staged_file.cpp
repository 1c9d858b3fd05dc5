#include "exports/staged_file.h"

#include <system_error>

#include <QFile>
#include <QRandomGenerator>
#include <QString>

namespace orsanel {

namespace fs = std::filesystem;

namespace {

std::string random_letters(int count)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    for (int i = 0; i < count; ++i) out += kLetters[QRandomGenerator::global()->bounded(62)];
    return out;
}

}  // namespace

StagedFile::StagedFile(fs::path target) : target_(std::move(target))
{
    // Created exclusively, so two writers never share a temporary file, and with the mode of
    // any file the user makes (the umask applies), which the finished file keeps: a temporary
    // file class would make it readable by its owner only.
    fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = folder / ((fs::path(".") += target_.filename()) += "." + random_letters(6) + ".tmp");
        QFile reserved(QString::fromStdU16String(candidate.u16string()));
        if (reserved.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            temp_ = std::move(candidate);
            return;
        }
        std::error_code ignored;
        if (!fs::exists(candidate, ignored)) break;  // not a name taken by another writer
    }
    std::error_code ignored;
    auto reason = fs::is_directory(folder, ignored) ? std::errc::permission_denied
                                                    : std::errc::no_such_file_or_directory;
    throw fs::filesystem_error("cannot create a temporary file", folder, std::make_error_code(reason));
}

StagedFile::~StagedFile()
{
    if (committed_) return;
    std::error_code ignored;
    fs::remove(temp_, ignored);
}

void StagedFile::commit()
{
    std::error_code code;
    fs::rename(temp_, target_, code);
    if (code) throw FileReplaceError("cannot replace the file", target_, code);
    committed_ = true;
}

}  // namespace orsanel
