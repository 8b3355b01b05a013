// The three measurements the server makes on a connected client: reaction
// time to one state in flight, cost while idle, and a flood of states.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/harness/gameserver_peer.hpp"

namespace flywild::bench {

// Rounds of one state in flight: write `state`, wait for the first command
// line. Each round's time, from just before the write to the read that
// completes the answer, is appended to `microseconds` (when not null).
// Rounds are `gap` apart, so every round meets a client that has gone back to
// sleep. Returns false with `error` set when an answer does not come within
// ten seconds or is "MISSILE" (the states measured here are quiet ones).
bool reactionRounds(Peer& peer, const std::string& state, int rounds, std::chrono::microseconds gap,
                    std::vector<double>* microseconds, std::string& error);

// The share of one core a process used over a window, and how often its
// threads were switched out.
struct IdleFigures {
  double cpuPercent = 0;
  std::int64_t contextSwitches = 0;  // voluntary and involuntary, all threads
  double contextSwitchesPerSecond = 0;
  std::int64_t residentKilobytes = 0;
  int threads = 0;
};

// Sends nothing for `window` and reads each peer's /proc before and after.
// Returns one result per peer, in order; false with `error` when a process
// is gone.
bool idleWindow(const std::vector<Peer*>& peers, std::chrono::milliseconds window,
                std::vector<IdleFigures>& figures, std::string& error);

// How a client answers, which tells the flood which command line answers the
// final state.
enum class Answering {
  everyLine,   // one command per line: the answer to the final state is the last
  firingOnly,  // the final state is the one that fires: the first "MISSILE" after it
};

struct FloodFigures {
  std::int64_t statesWritten = 0;  // the flood's states and the final one
  std::int64_t commands = 0;
  double seconds = 0;          // from the first write to the final answer
  double statesPerSecond = 0;  // statesWritten / seconds: all were read by then
  double commandsPerSecond = 0;
  double finalAnswerMicroseconds = 0;      // from starting to write the final state
  std::int64_t peakResidentKilobytes = 0;  // VmHWM right after the final answer
  std::int64_t missilesDuringFlood = 0;    // must stay 0: the flood's states are quiet
};

// Writes `firing` once and checks the answer: "MISSILE" from a client that
// answers only firing states, any command from one that answers every line.
// Returns false with `error` set otherwise, or when no answer comes within
// ten seconds, so that a flood never waits for an answer that cannot come.
bool answersFiring(Peer& peer, const std::string& firing, Answering answering, std::string& error);

// Writes `quiet` as fast as the client reads for `duration`, then `firing`
// once, and waits up to twenty seconds for its answer. Returns false with
// `error` set when the client is gone or the answer does not come.
bool flood(Peer& peer, const std::string& quiet, const std::string& firing,
           std::chrono::milliseconds duration, Answering answering, FloodFigures& figures,
           std::string& error);

}  // namespace flywild::bench
