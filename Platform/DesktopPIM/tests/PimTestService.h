#pragma once

#include "PimSourceRegistry.h"

#include <QString>

#include <memory>

namespace Kx::Test {

// The desktop PIM service on this test process's private session bus,
// activated there with the temporary HOME, so it starts with an empty
// registry of its own and never sees the developer's data. Null, with the
// reason, when the service is not installed or does not start: the caller
// skips.
std::unique_ptr<Kx::Pim::PimSourceRegistry> startPimService(QString *whyNot);

} // namespace Kx::Test
