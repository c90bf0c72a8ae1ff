/*
 * Routes wxWidgets assertions and log records into the process logger; one install call sets the
 * handler for the first and the log target for the second.
 */
#include "AssertionHandler.h"

#include <wx/debug.h>
#include <wx/log.h>

#include "foundation/Logger.h"

namespace {

void logAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message) {
    ZEL_LOG_FN(zlog::warning, "wxAssert", "wxWidgets assertion \"{}\" failed in {} ({}:{}): {}",
               condition.utf8_string(), function.utf8_string(), file.utf8_string(), line, message.utf8_string());
}

zlog::Severity severityOf(wxLogLevel level) {
    switch (level) {
        case wxLOG_FatalError: return zlog::fatal;
        case wxLOG_Error: return zlog::error;
        case wxLOG_Warning: return zlog::warning;
        case wxLOG_Message:
        case wxLOG_Status:
        case wxLOG_Info: return zlog::info;
        // Levels not listed, such as wxLOG_Debug and wxLOG_Trace, become debug.
        default: return zlog::debug;
    }
}

// A log target that never shows anything on screen.
class DesktopLogTarget : public wxLog {
protected:
    // The base version is not called, so wxLog's own formatting and output are skipped.
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
        ZEL_LOG_FN(severityOf(level), "wxLog", "{}", message.utf8_string());
    }
};

}  // namespace

void installQuietGuiDiagnostics() {
    wxSetAssertHandler(&logAssertion);
    // SetActiveTarget hands back the previous target for the caller to delete, so repeated calls
    // do not leak.
    delete wxLog::SetActiveTarget(new DesktopLogTarget);
}
