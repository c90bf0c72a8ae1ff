#pragma once
// Button colours of the pop-up, as entries of the theme colour table, by button role and state.
class cvPopup;
class wxButton;

enum class ButtonColourState { normal, hover, pressed };

struct ButtonColourPair {
    int background;
    int text;
};

// The OK button (id 2) and id 1004 are primary; every other button is normal.
bool isPrimaryButtonId(int id);

ButtonColourPair buttonColours(int buttonId, ButtonColourState state);

// Gives the button its colours for the state (the normal state also drops its border).
void applyButtonColours(cvPopup& popup, wxButton& button, ButtonColourState state);
