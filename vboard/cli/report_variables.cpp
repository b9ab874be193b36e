/*
 * Turns a decoded variable into JSON by recursion, so nested structures and arrays follow their
 * own nesting down to the scalars and unreadable parts.
 */
#include "cli/report_variables.hpp"

namespace vboard::cli {

nlohmann::json variable_json(const VariableValue& value) {
  switch (value.kind) {
    case VariableValue::Kind::scalar:
      // The generic lambda lets nlohmann::json choose the number, boolean or string type from
      // whichever alternative the variant holds.
      return std::visit([](const auto& scalar) { return nlohmann::json(scalar); }, value.json);
    case VariableValue::Kind::unreadable:
      return nlohmann::json{{"error", value.text}};
    case VariableValue::Kind::structure: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& member : value.members) {
        out[member.name] = variable_json(member);
      }
      return out;
    }
    case VariableValue::Kind::array: {
      nlohmann::json elements = nlohmann::json::array();
      for (const auto& element : value.elements) {
        elements.push_back(variable_json(element));
      }
      if (value.more == 0) {
        return elements;
      }
      return nlohmann::json{{"elements", elements}, {"more", value.more}};
    }
  }
  // Reached only for a kind outside the enumerators; the result is JSON null.
  return nullptr;
}

}  // namespace vboard::cli
