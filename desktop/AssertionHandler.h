#pragma once
// Keeps the GUI library from opening modal dialogs for its assertions and log messages: both go
// to the desktop log instead (a modal box would hang the host waiting on the pop-up).
void installQuietGuiDiagnostics();
