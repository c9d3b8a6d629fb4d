/*
 * Fills in the two card looks from the shared style constants; the bordered card starts as a plain
 * one, so changes there reach both.
 */
#include "Lumerest/PopoverStyle.h"

namespace lumerest {

view::Card PopoverStyle::plainCard()
{
    view::Card card;
    card.style = view::CardStyle::plain;
    card.fill = cardBackground;
    card.cornerRadius = cardCornerRadius;
    card.continuousCorners = true;
    card.padding = cardPadding;
    card.hairline = hairline;
    // No border here; borderedCard() raises this to 0.5.
    card.hairlineWidth = 0;
    return card;
}

view::Card PopoverStyle::borderedCard(bool padded)
{
    view::Card card = plainCard();
    card.style = view::CardStyle::bordered;
    card.padding = padded ? cardPadding : 0;
    card.hairlineWidth = hairlineWidth;
    return card;
}

} // namespace lumerest
