#include "ddc/DdcLayer.h"

#include <atomic>

namespace lumerest::ddc {
namespace {

// The exported C functions cannot take the layer as an argument, so it is installed once.
std::atomic<DdcLayer*> current{nullptr};

} // namespace

DdcLayer* installLayer(DdcLayer* layer) noexcept
{
    return current.exchange(layer);
}

DdcLayer* installedLayer() noexcept
{
    return current.load();
}

} // namespace lumerest::ddc
