#pragma once
// Log lines of the pop-up window and the log export. These common files cannot reach the process
// logger (it lives above them), so the program that hosts them hands in one sink at start; until
// then the lines are dropped.
#include <string>

enum class WxUiLogLevel { error, warning, info };

using WxUiLogSink = void (*)(WxUiLogLevel level, const char* function, const std::string& message);

void setWxUiLogSink(WxUiLogSink sink);
void wxUiLog(WxUiLogLevel level, const char* function, const std::string& message);
