#pragma once
// Records the text of every message box the program opens while it lives and answers each with OK,
// so that no box waits for a user.
#include <string>
#include <vector>

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

namespace desktoptest {

class MessageBoxCatcher : public wxModalDialogHook {
public:
    MessageBoxCatcher() { Register(); }
    ~MessageBoxCatcher() override { Unregister(); }
    std::vector<std::string> messages;
    std::vector<std::string> details;  // each box's second part (empty when it has none)

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            messages.push_back(box->GetMessage().utf8_string());
            details.push_back(box->GetExtendedMessage().utf8_string());
        }
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace desktoptest
