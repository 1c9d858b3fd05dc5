#pragma once

#include <exception>

#include <QString>

namespace orsanel {

// A failure as the user reads it. The application's own errors already carry a French message;
// a file-system failure (a folder that cannot be created or written, a full disk) is told in
// French with the path it concerns, instead of the library's English text.
QString failure_text(const std::exception& error);

}  // namespace orsanel
