#pragma once
// The user sentence for a GPU decode reason code.
#include <string>

// The sentence for reasonCode, then ": " and detail when detail is not empty (detail alone when
// there is no sentence). Unknown codes read as themselves; an empty code gives no sentence.
std::string gpuDecodeReasonMessage(std::string reasonCode, std::string detail);
