#include "Lumerest/StatusIcon.h"

namespace lumerest::StatusIcon {

namespace {

using platform::CompositingOperation;
using platform::Point;
using platform::Rect;
using namespace platform::drawing;

// Laid out on a 24-unit grid and scaled by 18/24 into the 18-point image.
constexpr double iconSize = 18;
constexpr double screenLineWidth = 1.35;
constexpr double eyeLineWidth = 1.125;

Path screenPath()
{
    Path path;
    path.appendRoundedRect(Rect{2.25, 3, 13.5, 9.375}, 2.25, 2.25);
    path.lineWidth = screenLineWidth;
    return path;
}

Path standPath()
{
    Path path;
    path.moveTo({9, 12.375}).lineTo({9, 15}).moveTo({7.125, 15}).lineTo({10.875, 15});
    path.lineWidth = screenLineWidth;
    path.lineCap = LineCap::round;
    return path;
}

Path eyesPath(bool open)
{
    Path path;
    path.lineWidth = eyeLineWidth;
    path.lineCap = LineCap::round;
    if (open) {
        path.appendOval(Rect{6.1875, 6.8625, 1.575, 1.575});
        path.appendOval(Rect{10.2375, 6.8625, 1.575, 1.575});
    } else {
        // Lowered lids: with y growing downward the arcs sag below their ends.
        path.moveTo({6, 7.725}).curveTo({7.95, 7.725}, {6.6525, 8.325}, {7.2975, 8.325});
        path.moveTo({10.05, 7.725}).curveTo({12, 7.725}, {10.7025, 8.325}, {11.3475, 8.325});
    }
    return path;
}

} // namespace

Image image(Mood mood)
{
    Image icon;
    icon.size = {iconSize, iconSize};
    icon.flipped = true;
    icon.isTemplate = true;
    icon.accessibilityDescription = "Lumerest";

    auto& steps = icon.steps;
    steps.emplace_back(SetColor{InkColor::black});
    const Path screen = screenPath();
    steps.emplace_back(Stroke{standPath()});
    const Path eyes = eyesPath(mood == Mood::awake);
    switch (mood) {
    case Mood::resting:
        steps.emplace_back(Stroke{screen});
        steps.emplace_back(Stroke{eyes});
        break;
    case Mood::awake:
        steps.emplace_back(Stroke{screen});
        steps.emplace_back(Fill{eyes});
        break;
    case Mood::napping:
        // The eyes are cut out of the solid screen, so they read as holes on any panel.
        steps.emplace_back(Fill{screen});
        steps.emplace_back(SetCompositing{CompositingOperation::clear});
        steps.emplace_back(Stroke{eyes});
        steps.emplace_back(SetCompositing{CompositingOperation::sourceOver});
        break;
    }
    return icon;
}

} // namespace lumerest::StatusIcon
