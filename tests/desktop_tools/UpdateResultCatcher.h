#pragma once
// Receives the update check's result events in the tests.
#include <wx/event.h>

#include "UpdateCheck.h"

namespace toolstest {

class ResultCatcher : public wxEvtHandler {
public:
    ResultCatcher() { Bind(EVT_UPDATE_CHECK_RESULT, &ResultCatcher::onResult, this); }
    void onResult(wxCommandEvent& event) {
        ++count;
        number = event.GetInt();
        id = event.GetId();
    }
    bool pending() const { return m_pendingEvents && !m_pendingEvents->IsEmpty(); }
    int count = 0;
    int number = -1;
    int id = -1;
};

}  // namespace toolstest
