#include "delivery/decoupler.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <vector>

#include "support/log.hpp"

namespace flywild {
namespace {

template <class Record>
void appendReference(std::string& out, const std::optional<Record>& record) {
  if (record) {
    fmt::format_to(std::back_inserter(out), "{}", fmt::ptr(&*record));
  } else {
    out += "<nil>";
  }
}

template <class Record>
void appendList(std::string& out, const std::vector<std::optional<Record>>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    appendReference(out, list[i]);
  }
  out += ']';
}

}  // namespace

std::string render(const GameState& state) {
  std::string out = "&{";
  appendList(out, state.Missiles);
  out += ' ';
  appendList(out, state.Others);
  out += ' ';
  appendReference(out, state.You);
  out += '}';
  return out;
}

void worldDecoupler(Channel<GameStatePtr>& world, Channel<GameStatePtr>& lastState,
                    Channel<bool>& kill) {
  GameStatePtr pending;
  GameStatePtr incoming;
  bool token = false;
  enum Ready { fromWorld, toPilot, killToken };
  for (;;) {
    Ready ready = fromWorld;
    if (pending) {
      ready = static_cast<Ready>(
          select(onReceive(world, incoming), onSend(lastState, pending), onReceive(kill, token)));
    } else {
      ready = select(onReceive(world, incoming), onReceive(kill, token)) == 0 ? fromWorld
                                                                             : killToken;
    }
    switch (ready) {
      case fromWorld:
        logLine("dlvrd state");
        if (lastState.offer(incoming)) break;
        logLine(render(*incoming));
        p("stateskip");
        pending = std::move(incoming);  // releases the older pending state
        break;
      case toPilot:  // the pilot took the pending state; pending is empty now
      case killToken:
        break;
    }
  }
}

}  // namespace flywild
