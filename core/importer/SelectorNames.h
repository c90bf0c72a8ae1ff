#pragma once
// Names of the host's importer selectors and result codes, for the request and handler logs.
#include <string>

// The selector's name as the host SDK spells it ("imGetSourceVideo"); any other number gives
// "Unnamed PrImporterSelector " and three digit characters. Built on each call.
std::string selectorName(int selector);

// The result code's name ("imNoErr", "malSupports8"); any other value gives "UNNAMED ERROR".
const char* importerErrorName(int result) noexcept;
