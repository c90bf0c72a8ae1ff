#pragma once
// The TOML document model used for Config.toml: tables keep their insertion order and every value
// keeps the comment lines written above it.
#include <toml.hpp>
#include <tsl/ordered_map.h>

#include <vector>

using ZelTomlValue = toml::basic_value<toml::preserve_comments, tsl::ordered_map, std::vector>;
using ZelTomlTable = ZelTomlValue::table_type;
