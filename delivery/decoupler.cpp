#include "delivery/decoupler.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <vector>

#include "support/log/log.hpp"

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
  // The cases in the same order in both waits, so that the index names them.
  enum Ready { fromWorld, killToken, toPilot };
  for (;;) {
    const auto ready =
        static_cast<Ready>(pending ? select(onReceive(world, incoming), onReceive(kill, token),
                                            onSend(lastState, pending))
                                   : select(onReceive(world, incoming), onReceive(kill, token)));
    switch (ready) {
      case fromWorld:
        logLine("dlvrd state");
        if (lastState.offer(incoming)) {
          // The pilot can be waiting while a state is pending when it asked
          // at the same moment as this state came; it now has the newer one.
          pending.reset();
          break;
        }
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
