#pragma once

#include <functional>
#include <memory>

#include "services/company_service.h"

namespace orsanel {

// Builds a freshly configured company service each time a search or a watch run starts. Called on
// the GUI thread; the service it returns is then used only by that work's worker thread.
using ServiceFactory = std::function<std::shared_ptr<CompanyService>()>;

}  // namespace orsanel
