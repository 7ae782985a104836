/*
 * Keeps the one process-wide presenter pointer in a function-local static that starts null;
 * install swaps it without a lock and owns nothing.
 */
#include "OpenPanelPresenter.h"

namespace Kx {

namespace {

OpenPanelPresenter *&installed()
{
    static OpenPanelPresenter *presenter = nullptr;
    return presenter;
}

} // namespace

OpenPanelPresenter *OpenPanelPresenter::current()
{
    return installed();
}

OpenPanelPresenter *OpenPanelPresenter::install(OpenPanelPresenter *presenter)
{
    OpenPanelPresenter *previous = installed();
    installed() = presenter;
    return previous;
}

} // namespace Kx
