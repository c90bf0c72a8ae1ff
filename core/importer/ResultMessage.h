#pragma once
// Shows an NrResult to the user through the host.
#include "foundation/NrResult.h"

struct imStdParms;

// Nothing for code 0 or 3 with an empty message; else showMessage with information for code 0,
// warning for code 3 and error for any other code, the message as title and the details as text.
void showResultMessage(const imStdParms* stdParms, const NrResult& result);
