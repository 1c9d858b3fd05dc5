#include "exports/staged_file.h"

#include <system_error>

#include <QString>
#include <QTemporaryFile>

namespace orsanel {

namespace fs = std::filesystem;

StagedFile::StagedFile(fs::path target) : target_(std::move(target))
{
    // QTemporaryFile creates the name exclusively, so two writers never share a temporary file.
    fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    std::string name = ".";
    name += target_.filename().string();
    name += ".XXXXXX.tmp";
    QString pattern = QString::fromStdU16String((folder / name).u16string());
    QTemporaryFile reserved(pattern);
    reserved.setAutoRemove(false);
    if (!reserved.open()) {
        std::error_code ignored;
        auto reason = fs::is_directory(folder, ignored) ? std::errc::permission_denied
                                                        : std::errc::no_such_file_or_directory;
        throw fs::filesystem_error("cannot create a temporary file", folder, std::make_error_code(reason));
    }
    temp_ = fs::path(reserved.fileName().toStdU16String());
    reserved.close();
}

StagedFile::~StagedFile()
{
    if (committed_) return;
    std::error_code ignored;
    fs::remove(temp_, ignored);
}

void StagedFile::commit()
{
    fs::rename(temp_, target_);
    committed_ = true;
}

}  // namespace orsanel
