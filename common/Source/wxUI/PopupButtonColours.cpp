/*
 * Maps a button's role and state to a pair of theme colour indexes, without touching any window.
 */
#include "wxUI/PopupButtonColours.h"

bool isPrimaryButtonId(int id) { return id == 2 || id == 1004; }

ButtonColourPair buttonColours(int buttonId, ButtonColourState state) {
    const bool primary = isPrimaryButtonId(buttonId);
    switch (state) {
        case ButtonColourState::hover: return primary ? ButtonColourPair{9, 11} : ButtonColourPair{2, 4};
        // A pressed primary button shares the pair of a hovered normal one, 2 and 4.
        case ButtonColourState::pressed: return primary ? ButtonColourPair{2, 4} : ButtonColourPair{4, 8};
        // Shares its branch with default, so an unknown state value gets the resting colours.
        case ButtonColourState::normal:
        default: return primary ? ButtonColourPair{4, 11} : ButtonColourPair{8, 3};
    }
}
