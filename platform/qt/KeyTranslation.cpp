/*
 * Maps Qt's modifier state and single modifier keys to the same keyflag bits, so a caller can
 * combine the two results with bit operations.
 */
#include "platform/qt/KeyTranslation.h"

namespace lumerest::qt {

// Each modifier is tested on its own and the bits add up: Control with Shift gives control |
// shift, and no modifiers give 0.
std::uint32_t modifierFlags(Qt::KeyboardModifiers modifiers)
{
    std::uint32_t flags = 0;
    if (modifiers.testFlag(Qt::MetaModifier)) {
        flags |= platform::keyflag::command;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        flags |= platform::keyflag::option;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        flags |= platform::keyflag::control;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        flags |= platform::keyflag::shift;
    }
    return flags;
}

std::uint32_t flagOfModifierKey(int qtKey)
{
    switch (qtKey) {
    // Qt may report the same modifier as Meta or as a left or right Super key, so all three share
    // one bit.
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return platform::keyflag::command;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return platform::keyflag::option;
    case Qt::Key_Control:
        return platform::keyflag::control;
    case Qt::Key_Shift:
        return platform::keyflag::shift;
    default:
        return 0;
    }
}

} // namespace lumerest::qt
