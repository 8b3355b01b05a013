// Writing a decoded Message as one line of JSON, the way statedump shows it.
#pragma once

#include <string>

#include "world/records.hpp"

namespace flywild::statedump {

// Appends message to out as {"Gamestate":G,"Messagetype":S}, without a line
// feed. G is null for an absent state, else
// {"Missiles":[...],"Others":[...],"You":P}; an absent reference or list
// entry prints null. A ship prints its Entity fields in record order, a
// missile those followed by Owner and Type. Numbers print in their shortest
// round-trip form (a non-finite double, which the decoder never makes, as
// null); text prints JSON-escaped with every ill-formed UTF-8 subpart as
// \ufffd.
void appendMessageJson(std::string& out, const Message& message);

// Appends text to out as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view text);

// Appends value in its shortest round-trip form, or null when not finite.
void appendJsonNumber(std::string& out, double value);

}  // namespace flywild::statedump
