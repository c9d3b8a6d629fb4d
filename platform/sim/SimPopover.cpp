/*
 * Keeps a popover's state in memory and notes its content setup, opening and closing in the shell
 * log. All ways of closing meet in closeAs, which logs the way taken and then calls the close
 * handler; when the popover is not shown, it does neither.
 */
#include "platform/sim/SimPopover.h"

#include <string>
#include <utility>

namespace lumerest::sim {

namespace {

const char* edgeName(platform::RectEdge edge)
{
    switch (edge) {
    case platform::RectEdge::minX:
        return "minX";
    case platform::RectEdge::minY:
        return "minY";
    case platform::RectEdge::maxX:
        return "maxX";
    case platform::RectEdge::maxY:
        return "maxY";
    }
    return "?";
}

} // namespace

void SimPopover::setContent(std::function<view::Element()> body)
{
    body_ = std::move(body);
    log_.note("popover.setContent");
}

void SimPopover::contentDidChange()
{
    ++contentChanges_;
}

void SimPopover::show(platform::StatusItemButton& button, platform::RectEdge edge)
{
    log_.note(std::string("popover.show ") + edgeName(edge));
    shown_ = true;
    shownFrom_ = &button;
    shownEdge_ = edge;
}

void SimPopover::performClose()
{
    closeAs("performClose");
}

void SimPopover::close()
{
    closeAs("close");
}

void SimPopover::clickOutside()
{
    if (behavior_ == platform::PopoverBehavior::transient) {
        closeAs("clickOutside");
    }
}

void SimPopover::closeAs(const char* how)
{
    if (!shown_) {
        return;
    }
    // Cleared before the handler runs, so isShown() is already false there and a close from inside
    // the handler returns early instead of recursing.
    shown_ = false;
    log_.note(std::string("popover.") + how);
    // A copy: the delegate may replace itself.
    if (const auto didClose = didClose_) {
        didClose();
    }
}

} // namespace lumerest::sim
