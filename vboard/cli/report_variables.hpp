#pragma once

#include <nlohmann/json.hpp>

#include "board/variable_access.hpp"

namespace vboard::cli {

// A typed variable's value in the JSON report: numbers, booleans and enumerator names as they are, structures as
// objects, arrays as lists; an array cut short is {"elements": [...], "more": M}, a value that could not be read
// {"error": why}.
nlohmann::json variable_json(const VariableValue& value);

}  // namespace vboard::cli
