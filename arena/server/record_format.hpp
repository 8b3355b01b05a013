// The record's format: its name and version, and the keys of its lines, as
// its writer (state_json), its reader (arena/record) and the web page (which
// gets them as the JavaScript module /record_format.js from the web server)
// all take them. Changing what a line holds means a new recordVersion.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace flywild::arena {

// The header's "Format": what tells a record from any other JSON lines.
inline constexpr std::string_view recordFormatName = "arena record";

// The version of the record format written by recordHeader and recordLine;
// readers refuse any other.
inline constexpr int recordVersion = 1;

// The keys of the record's lines.
namespace recordKey {
// The header, the first line.
inline constexpr std::string_view format = "Format";
inline constexpr std::string_view version = "Version";
inline constexpr std::string_view seed = "Seed";
inline constexpr std::string_view tickRate = "TickRate";
inline constexpr std::string_view rules = "Rules";
inline constexpr std::string_view players = "Players";
// Each tick's line.
inline constexpr std::string_view tick = "Tick";
inline constexpr std::string_view input = "Input";
inline constexpr std::string_view ships = "Ships";
inline constexpr std::string_view missiles = "Missiles";
inline constexpr std::string_view events = "Events";
inline constexpr std::string_view totals = "Totals";
inline constexpr std::string_view nextMissileId = "NextMissileId";
inline constexpr std::string_view random = "Random";
// The last line, when the game ended with a result.
inline constexpr std::string_view result = "Result";
// No record line: the live web view's message of the players' figures so
// far, {"Figures":[...]}, each player as the result has it (with its Id).
inline constexpr std::string_view figures = "Figures";
}  // namespace recordKey

// The keys of a ship or a missile, the same as in the state lines the
// players get.
namespace bodyKey {
inline constexpr std::string_view energy = "Energy";
inline constexpr std::string_view rotation = "Rotation";
inline constexpr std::string_view velocityX = "VelocityX";
inline constexpr std::string_view velocityY = "VelocityY";
inline constexpr std::string_view x = "X";
inline constexpr std::string_view y = "Y";
inline constexpr std::string_view id = "Id";
}  // namespace bodyKey

// A recorded ship's keys beside its body's.
namespace shipKey {
inline constexpr std::string_view name = "Name";
inline constexpr std::string_view state = "State";
inline constexpr std::string_view respawnTick = "RespawnTick";
inline constexpr std::string_view lastShotTick = "LastShotTick";
inline constexpr std::string_view kills = "Kills";
inline constexpr std::string_view deaths = "Deaths";
}  // namespace shipKey

// A missile's keys beside its body's; firedTick only in the record.
namespace missileKey {
inline constexpr std::string_view owner = "Owner";
inline constexpr std::string_view type = "Type";
inline constexpr std::string_view firedTick = "FiredTick";
}  // namespace missileKey

// An event's keys; shooter only for a hit.
namespace eventKey {
inline constexpr std::string_view kind = "Kind";
inline constexpr std::string_view ship = "Ship";
inline constexpr std::string_view shooter = "Shooter";
}  // namespace eventKey

// A player's keys in the header's players and a tick's joined players.
namespace playerKey {
inline constexpr std::string_view id = "Id";
inline constexpr std::string_view name = "Name";
}  // namespace playerKey

// The keys of a tick's input.
namespace inputKey {
inline constexpr std::string_view joined = "Joined";
inline constexpr std::string_view left = "Left";
inline constexpr std::string_view commands = "Commands";
}  // namespace inputKey

// The keys of a tick's totals.
namespace totalsKey {
inline constexpr std::string_view shots = "Shots";
inline constexpr std::string_view hits = "Hits";
inline constexpr std::string_view swallowed = "Swallowed";
inline constexpr std::string_view outOfEnergy = "OutOfEnergy";
}  // namespace totalsKey

// The keys of the header's rules: the constants the game was played with.
namespace rulesKey {
inline constexpr std::string_view thrustPerCommand = "ThrustPerCommand";
inline constexpr std::string_view thrustEnergyCost = "ThrustEnergyCost";
inline constexpr std::string_view turnPerCommand = "TurnPerCommand";
inline constexpr std::string_view missileType = "MissileType";
inline constexpr std::string_view fireCooldownTicks = "FireCooldownTicks";
inline constexpr std::string_view hitDistance = "HitDistance";
inline constexpr std::string_view missileLifetimeTicks = "MissileLifetimeTicks";
inline constexpr std::string_view respawnDelayTicks = "RespawnDelayTicks";
inline constexpr std::string_view spawnEnergy = "SpawnEnergy";
inline constexpr std::string_view spawnMinCentreDistance = "SpawnMinCentreDistance";
inline constexpr std::string_view spawnMinShipDistance = "SpawnMinShipDistance";
inline constexpr std::string_view spawnAttempts = "SpawnAttempts";
inline constexpr std::string_view fieldEdge = "FieldEdge";
inline constexpr std::string_view wellRadius = "WellRadius";
inline constexpr std::string_view maxLineBytes = "MaxLineBytes";
inline constexpr std::string_view maxNameBytes = "MaxNameBytes";
inline constexpr std::string_view registrationTimeoutMs = "RegistrationTimeoutMs";
}  // namespace rulesKey

// A key with the name the page knows it by.
struct NamedKey {
  std::string_view name;
  std::string_view key;
};

// A group of keys under the name that the page's module exports it by, the
// name of its namespace here (shipKey.kills is "Kills" on both sides).
struct NamedKeyGroup {
  std::string_view name;
  std::span<const NamedKey> keys;
};

inline constexpr NamedKey recordKeyNames[] = {{"format", recordKey::format},
                                              {"version", recordKey::version},
                                              {"seed", recordKey::seed},
                                              {"tickRate", recordKey::tickRate},
                                              {"rules", recordKey::rules},
                                              {"players", recordKey::players},
                                              {"tick", recordKey::tick},
                                              {"input", recordKey::input},
                                              {"ships", recordKey::ships},
                                              {"missiles", recordKey::missiles},
                                              {"events", recordKey::events},
                                              {"totals", recordKey::totals},
                                              {"nextMissileId", recordKey::nextMissileId},
                                              {"random", recordKey::random},
                                              {"result", recordKey::result},
                                              {"figures", recordKey::figures}};
inline constexpr NamedKey bodyKeyNames[] = {{"energy", bodyKey::energy},
                                            {"rotation", bodyKey::rotation},
                                            {"velocityX", bodyKey::velocityX},
                                            {"velocityY", bodyKey::velocityY},
                                            {"x", bodyKey::x},
                                            {"y", bodyKey::y},
                                            {"id", bodyKey::id}};
inline constexpr NamedKey shipKeyNames[] = {{"name", shipKey::name},
                                            {"state", shipKey::state},
                                            {"respawnTick", shipKey::respawnTick},
                                            {"lastShotTick", shipKey::lastShotTick},
                                            {"kills", shipKey::kills},
                                            {"deaths", shipKey::deaths}};
inline constexpr NamedKey missileKeyNames[] = {
    {"owner", missileKey::owner}, {"type", missileKey::type}, {"firedTick", missileKey::firedTick}};
inline constexpr NamedKey eventKeyNames[] = {
    {"kind", eventKey::kind}, {"ship", eventKey::ship}, {"shooter", eventKey::shooter}};
inline constexpr NamedKey playerKeyNames[] = {{"id", playerKey::id}, {"name", playerKey::name}};
inline constexpr NamedKey inputKeyNames[] = {
    {"joined", inputKey::joined}, {"left", inputKey::left}, {"commands", inputKey::commands}};
inline constexpr NamedKey totalsKeyNames[] = {{"shots", totalsKey::shots},
                                              {"hits", totalsKey::hits},
                                              {"swallowed", totalsKey::swallowed},
                                              {"outOfEnergy", totalsKey::outOfEnergy}};
inline constexpr NamedKey rulesKeyNames[] = {
    {"thrustPerCommand", rulesKey::thrustPerCommand},
    {"thrustEnergyCost", rulesKey::thrustEnergyCost},
    {"turnPerCommand", rulesKey::turnPerCommand},
    {"missileType", rulesKey::missileType},
    {"fireCooldownTicks", rulesKey::fireCooldownTicks},
    {"hitDistance", rulesKey::hitDistance},
    {"missileLifetimeTicks", rulesKey::missileLifetimeTicks},
    {"respawnDelayTicks", rulesKey::respawnDelayTicks},
    {"spawnEnergy", rulesKey::spawnEnergy},
    {"spawnMinCentreDistance", rulesKey::spawnMinCentreDistance},
    {"spawnMinShipDistance", rulesKey::spawnMinShipDistance},
    {"spawnAttempts", rulesKey::spawnAttempts},
    {"fieldEdge", rulesKey::fieldEdge},
    {"wellRadius", rulesKey::wellRadius},
    {"maxLineBytes", rulesKey::maxLineBytes},
    {"maxNameBytes", rulesKey::maxNameBytes},
    {"registrationTimeoutMs", rulesKey::registrationTimeoutMs},
};

// Every group, as the page's module exports them.
inline constexpr NamedKeyGroup recordKeyGroups[] = {
    {"recordKey", recordKeyNames},   {"bodyKey", bodyKeyNames},     {"shipKey", shipKeyNames},
    {"missileKey", missileKeyNames}, {"eventKey", eventKeyNames},   {"playerKey", playerKeyNames},
    {"inputKey", inputKeyNames},     {"totalsKey", totalsKeyNames}, {"rulesKey", rulesKeyNames}};

// The keys of a tick's line that show the tick: the page needs these to
// draw it; the rest (the input, the generator) serve a replay's checks.
inline constexpr std::array<std::string_view, 5> recordShownTickKeys = {
    recordKey::tick, recordKey::ships, recordKey::missiles, recordKey::events, recordKey::totals};

}  // namespace flywild::arena
