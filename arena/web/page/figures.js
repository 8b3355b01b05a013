// The players' figures beside the scoreboard: how each kept up with the
// arena (reaction times, states sent and dropped, commands per state,
// unknown lines) and, once its program ended, what it cost and how it
// ended. The players come from a result's "Players" or from the live
// view's figures message, with the same keys.

export const figureColumns = ['name', 'p50 ms', 'p99 ms', 'max ms', 'states', 'dropped',
  'cmd/state', 'unknown', 'CPU s', 'peak MiB', 'end'];

const milliseconds = (micros) => (micros / 1000).toFixed(1);

// Whether player carries the figures (results written before they were
// kept do not).
export function hasFigures(player) {
  return 'StatesSent' in player;
}

// A player's cells, in figureColumns' order; '-' for what was not measured.
export function figureCells(player) {
  const reaction = player.Reaction;
  const sent = player.StatesSent;
  const usage = player.Usage;
  return [
    player.Name,
    reaction ? milliseconds(reaction.P50Us) : '-',
    reaction ? milliseconds(reaction.P99Us) : '-',
    reaction ? milliseconds(reaction.MaxUs) : '-',
    String(sent),
    String(player.DroppedStates),
    sent > 0 ? ((player.Lines - player.UnknownLines) / sent).toFixed(2) : '-',
    String(player.UnknownLines),
    usage ? usage.CpuSeconds.toFixed(2) : '-',
    usage ? (usage.PeakMemoryBytes / (1024 * 1024)).toFixed(1) : '-',
    player.EndText ?? player.End ?? '',
  ];
}
