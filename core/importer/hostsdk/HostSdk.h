#pragma once
// Everything the importer knows of its host: selectors, result codes, records, suites and
// pixel format codes.
#include "importer/hostsdk/HostCalls.h"
#include "importer/hostsdk/HostPixelFormats.h"
#include "importer/hostsdk/HostRecords.h"
#include "importer/hostsdk/HostSelectors.h"
#include "importer/hostsdk/HostSuites.h"
#include "importer/hostsdk/HostTypes.h"
