// The pop-up window's about page.
#include "AboutPanel.h"
#include "wxUI/cvPopup.h"

wxWindow* cvPopup::BuildAboutPage() {
    aboutPage_ = new bexHostDialog(this, mainPanel_, wxID_ANY);
    aboutPageWindow_ = aboutPage_;
    return aboutPageWindow_;
}
